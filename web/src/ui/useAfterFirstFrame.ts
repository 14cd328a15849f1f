import { useEffect, useState } from "react";

/** False until the frame that first showed the component is on screen, then true. Content that
 *  is costly to start and not needed for that frame (a video's player) waits for it. */
export function useAfterFirstFrame(): boolean {
  const [after, setAfter] = useState(false);
  useEffect(() => {
    // The first callback runs before that frame is painted, the second one after it.
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => setAfter(true));
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, []);
  return after;
}
