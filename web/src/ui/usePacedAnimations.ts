import { type RefObject, useEffect } from "react";
import { type Pace, paceAnimations } from "./animationPacer";

/**
 * Paces the CSS animations under `ref` (see `paceAnimations`) while `active`; `active` turning
 * true takes them up again, so animations that start with it are included.
 */
export function usePacedAnimations(ref: RefObject<Element | null>, pace: Pace, active = true) {
  const { framesPerSecond, phase } = pace;
  useEffect(() => {
    const root = ref.current;
    if (!active || !root) return;
    return paceAnimations(root, { framesPerSecond, phase });
  }, [ref, framesPerSecond, phase, active]);
}
