// Upload of a recording to the hosted backend's storage, where the generation job fetches it
// through a signed link.
import { backendClient } from "../lib/backendClient";
import { UploadStalledError } from "../lib/stallWatchedFetch";
import { maxUploadBytes } from "./generationLimits";

export const audioBucket = "audio-uploads";
const signedUrlSeconds = 7_200;

export interface UploadedAudio {
  audioUrl: string;
  storageType: "supabase";
  audioPath: string;
}

export const oversizeText =
  "La grabación supera los 50 MB que acepta el almacenamiento. Divide la reunión en partes más cortas.";
export const cancelledText = "Generación cancelada.";
export const stalledText =
  "La subida de la grabación lleva un minuto sin avanzar. Revisa tu conexión y pulsa Reintentar: la grabación sigue guardada en el equipo.";

/** Said instead of the engine's own text when the storage never answered. */
export const storageUnreachableText =
  "Error subiendo el audio: no hubo respuesta del almacenamiento. Revisa tu conexión y pulsa Reintentar.";

/** The storage client wraps a transport failure, keeping it as `originalError`; an answer of the
 *  storage's own carries no such field. */
const transportFailure = (error: object) => "originalError" in error;
const stalled = (error: object) =>
  "originalError" in error && error.originalError instanceof UploadStalledError;

/** The file extension for an audio MIME type (the recordings' "audio/mpeg" gives "mp3"). */
export function audioExtension(mimeType: string): string {
  if (mimeType.includes("mpeg") || mimeType.includes("mp3")) return "mp3";
  if (mimeType.includes("mp4")) return "m4a";
  if (mimeType.includes("ogg")) return "ogg";
  return "webm";
}

/** The blob's type, or the type recordings made in a browser have. */
export function audioMimeType(blob: Blob): string {
  return blob.type || "audio/webm";
}

/** Removes an uploaded object; a failed removal goes unnoticed. */
export async function deleteUploadedAudio(path: string): Promise<void> {
  try {
    await backendClient.storage.from(audioBucket).remove([path]);
  } catch {
    // Left for the storage's own clean-up.
  }
}

export async function uploadAudio(blob: Blob, signal: AbortSignal): Promise<UploadedAudio> {
  if (blob.size > maxUploadBytes) throw new Error(oversizeText);
  if (signal.aborted) throw new Error(cancelledText);
  const contentType = audioMimeType(blob);

  const { data } = await backendClient.auth.getUser();
  const user = data?.user;
  if (!user) throw new Error("No autenticado");

  const path = `audio-temp/${user.id}/${Date.now()}-${crypto.randomUUID()}.${audioExtension(contentType)}`;
  const bucket = backendClient.storage.from(audioBucket);
  const { error: uploadError } = await bucket.upload(path, blob, { contentType, upsert: false });
  if (uploadError) {
    if (stalled(uploadError)) throw new Error(stalledText);
    // The engine's text ("Failed to fetch", "Load failed") is not the storage's message.
    if (transportFailure(uploadError)) throw new Error(storageUnreachableText);
    throw new Error(`Error subiendo el audio: ${uploadError.message}`);
  }

  if (signal.aborted) {
    await deleteUploadedAudio(path);
    throw new Error(cancelledText);
  }

  const { data: signed, error: signError } = await bucket.createSignedUrl(path, signedUrlSeconds);
  if (signError || !signed?.signedUrl) {
    await deleteUploadedAudio(path);
    throw new Error("No se pudo preparar el audio para la generación.");
  }
  return { audioUrl: signed.signedUrl, storageType: "supabase", audioPath: path };
}
