import { useEffect, useRef, useState } from "react";
import { mergeClassNames } from "../../ui/mergeClassNames";
import { useAfterFirstFrame } from "../../ui/useAfterFirstFrame";
import { useMediaQuery } from "../../ui/useMediaQuery";
import { usePacedAnimations } from "../../ui/usePacedAnimations";

const mediaBase = "/auth/media/v2";
const widthQuery = "(min-width: 768px)";
const motionQuery = "(prefers-reduced-motion: reduce)";
// The grain jumps four times in its 0.7 s cycle and holds still in between: ticking at exactly
// that rate draws each jump once and nothing else.
const grainPace = { framesPerSecond: 4 / 0.7 };

/** The poster, and over it the looping video while the window is wide and motion is welcome. */
export function LoginMedia() {
  const wide = useMediaQuery(widthQuery);
  const reducedMotion = useMediaQuery(motionQuery);
  // The video's player starts the web view's media stack, which held the sign-in screen's first
  // paint back by a few hundred milliseconds; the poster shows until the video can play anyway.
  const screenShown = useAfterFirstFrame();
  const videoWanted = screenShown && wide && !reducedMotion;
  const [canPlay, setCanPlay] = useState(false);
  const frame = useRef<HTMLDivElement>(null);
  usePacedAnimations(frame, grainPace, !reducedMotion);

  // A video that comes back fades in again.
  useEffect(() => {
    if (!videoWanted) setCanPlay(false);
  }, [videoWanted]);

  return (
    <div
      ref={frame}
      className="auth-grain relative h-[clamp(15rem,calc(100vh-8rem),34rem)] w-full overflow-hidden rounded-[2rem] bg-brand-200 shadow-xl shadow-brand-700/10 dark:bg-brand-700/30"
    >
      <img
        src={`${mediaBase}/login-poster.jpg`}
        alt=""
        aria-hidden="true"
        className="absolute inset-0 size-full object-cover"
      />
      {videoWanted && (
        <video
          autoPlay
          muted
          loop
          playsInline
          disablePictureInPicture
          aria-hidden="true"
          onCanPlay={() => setCanPlay(true)}
          className={mergeClassNames(
            "absolute inset-0 size-full object-cover opacity-0 transition-opacity duration-700",
            canPlay && "opacity-100",
          )}
        >
          <source src={`${mediaBase}/login.mp4`} type="video/mp4" />
        </video>
      )}
    </div>
  );
}
