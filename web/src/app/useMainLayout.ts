import { useEffect, useState } from "react";
import type { MainLayout } from "./MainLayout";

type Layout = typeof MainLayout;

// The page is one script; the main layout's part of it (the three tabs' screens and what only
// they use) runs at its first import instead of with the rest, so the sign-in screens start
// without it.
let loaded: Layout | null = null;
function loadMainLayout(): Promise<Layout> {
  return import("./MainLayout").then((module) => (loaded = module.MainLayout));
}

/** The main layout once its code has run, else null. It is started at once when someone is
 *  signed in; while the sign-in screens show, once their first frame is on screen, so that a
 *  sign-in finds it ready. */
export function useMainLayout(ready: boolean, signedIn: boolean): Layout | null {
  const [layout, setLayout] = useState<Layout | null>(() => loaded);
  useEffect(() => {
    if (layout || !ready) return;
    let current = true;
    const load = () =>
      void loadMainLayout().then((next) => {
        if (current) setLayout(() => next);
      });
    // The first callback runs before the sign-in screen's first frame is painted, the second
    // one after it.
    let second = 0;
    const first = signedIn ? 0 : requestAnimationFrame(() => (second = requestAnimationFrame(load)));
    if (signedIn) load();
    return () => {
      current = false;
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, [layout, ready, signedIn]);
  return layout;
}
