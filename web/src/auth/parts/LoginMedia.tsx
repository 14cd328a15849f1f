import { useEffect, useRef, useState } from "react";
import { mergeClassNames } from "../../ui/mergeClassNames";
import { useAfterFirstFrame } from "../../ui/useAfterFirstFrame";
import { useMediaQuery } from "../../ui/useMediaQuery";
import { type ShadowLayer, usePaintedShadow } from "../../ui/usePaintedShadow";
import { usePacedAnimations } from "../../ui/usePacedAnimations";

const mediaBase = "/auth/media/v2";
const widthQuery = "(min-width: 768px)";
const motionQuery = "(prefers-reduced-motion: reduce)";
// The grain jumps four times in its 0.7 s cycle and holds still in between: ticking at exactly
// that rate draws each jump once and nothing else.
const grainPace = { framesPerSecond: 4 / 0.7 };
// The frame's extra-large shadow in the brand's darkest purple at a tenth of its strength.
const frameShadow: ShadowLayer[] = [
  { offsetY: 20, blur: 25, spread: -5, color: "rgb(121 37 147 / 0.1)" },
  { offsetY: 8, blur: 10, spread: -6, color: "rgb(121 37 147 / 0.1)" },
];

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
  const shadowed = useRef<HTMLDivElement>(null);
  usePaintedShadow(shadowed, 32, frameShadow);

  // A video that comes back fades in again.
  useEffect(() => {
    if (!videoWanted) setCanPlay(false);
  }, [videoWanted]);

  return (
    // The shadow belongs to a box of its own around the frame, so the grain's repaints stay
    // inside the frame.
    <div ref={shadowed} className="h-[clamp(15rem,calc(100vh-8rem),34rem)] min-h-0 w-full">
      <div
        ref={frame}
        className="auth-grain relative size-full overflow-hidden rounded-[2rem] bg-brand-200 dark:bg-brand-700/30"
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
    </div>
  );
}
