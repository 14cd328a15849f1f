import { useCallback, useEffect, useRef, useState } from "react";
import { isRecording } from "../recording/recorderCommands";
import { checkForUpdate, relaunchApp, type UpdateInfo } from "./shellPlugins";

export type UpdateStatus = "idle" | "available" | "downloading" | "restart";

export const updateCheckIntervalMs = 21_600_000;

export const recordingBlocksUpdateText =
  "Hay una grabación en curso. La actualización te espera: instálala cuando termines la reunión.";

const installFailedText = "No pudimos instalar la actualización. Inténtalo de nuevo más tarde.";

export interface Updater {
  status: UpdateStatus;
  version: string | null;
  notes: string | null;
  progress: number | null;
  error: string | null;
  install: () => Promise<void>;
  restart: () => Promise<void>;
  dismiss: () => void;
}

/** A failed question counts as a running recording: an update must never cut one short. */
async function recordingRuns(): Promise<boolean> {
  try {
    return await isRecording();
  } catch {
    return true;
  }
}

function messageOf(reason: unknown): string | null {
  return reason instanceof Error && reason.message !== "" ? reason.message : null;
}

/**
 * Looks for a newer version at once and every six hours while mounted, and installs it when
 * asked, never while a recording runs; then restarts the program.
 */
export function useUpdater(): Updater {
  const [status, setStatusState] = useState<UpdateStatus>("idle");
  const [info, setInfoState] = useState<UpdateInfo | null>(null);
  const [progress, setProgress] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Read by the check's and the install's continuations, which outlive the render they began in.
  const statusRef = useRef<UpdateStatus>("idle");
  const infoRef = useRef<UpdateInfo | null>(null);
  const dismissedVersion = useRef<string | null>(null);
  // One installation at a time: from the click on "Actualizar" (whose first step waits for the
  // recorder, which a start holds for its whole length) or "Reiniciar ahora" until it has ended,
  // a further install, dismiss or restart does nothing and no check replaces the version.
  const underWay = useRef(false);

  const setStatus = useCallback((next: UpdateStatus) => {
    statusRef.current = next;
    setStatusState(next);
  }, []);
  const setInfo = useCallback((next: UpdateInfo | null) => {
    infoRef.current = next;
    setInfoState(next);
  }, []);

  useEffect(() => {
    let mounted = true;
    const check = async () => {
      const found = await checkForUpdate();
      if (!mounted || !found || found.version === dismissedVersion.current) return;
      if (underWay.current || statusRef.current === "downloading" || statusRef.current === "restart") return;
      setInfo(found);
      setStatus("available");
    };
    void check();
    const timer = setInterval(() => void check(), updateCheckIntervalMs);
    return () => {
      mounted = false;
      clearInterval(timer);
    };
  }, [setInfo, setStatus]);

  const relaunch = useCallback(async () => {
    try {
      await relaunchApp();
    } catch (reason) {
      // A failure without a message keeps the text already shown.
      const message = messageOf(reason);
      if (message) setError(message);
    }
  }, []);

  /** Runs `step` unless another one is under way. */
  const alone = useCallback(async (step: () => Promise<void>) => {
    if (underWay.current) return;
    underWay.current = true;
    try {
      await step();
    } finally {
      underWay.current = false;
    }
  }, []);

  const install = useCallback(
    () =>
      alone(async () => {
        const current = infoRef.current;
        if (!current || statusRef.current !== "available") return;
        if (await recordingRuns()) {
          setError(recordingBlocksUpdateText);
          return;
        }
        setError(null);
        setProgress(null);
        setStatus("downloading");
        try {
          await current.install((received, total) => {
            setProgress(total ? Math.min(100, Math.round((received / total) * 100)) : null);
          });
        } catch (reason) {
          setStatus("available");
          setError(messageOf(reason) ?? installFailedText);
          return;
        }
        setStatus("restart");
        if (await recordingRuns()) {
          setError(recordingBlocksUpdateText);
          return;
        }
        await relaunch();
      }),
    [alone, relaunch, setStatus],
  );

  const restart = useCallback(
    () =>
      alone(async () => {
        if (await recordingRuns()) {
          setError(recordingBlocksUpdateText);
          return;
        }
        await relaunch();
      }),
    [alone, relaunch],
  );

  const dismiss = useCallback(() => {
    if (underWay.current || statusRef.current === "restart") return;
    dismissedVersion.current = infoRef.current?.version ?? null;
    setStatus("idle");
    setInfo(null);
    setError(null);
  }, [setInfo, setStatus]);

  return {
    status,
    version: info?.version ?? null,
    notes: info?.notes ?? null,
    progress,
    error,
    install,
    restart,
    dismiss,
  };
}
