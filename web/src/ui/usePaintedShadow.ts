import { type RefObject, useEffect } from "react";

/** One layer of a box shadow, as CSS writes it (pixels). */
export interface ShadowLayer {
  offsetY: number;
  blur: number;
  spread: number;
  color: string;
}

// How far a layer can reach past the box: its offset and spread, plus three deviations of its
// blur (the deviation is half the blur), where the Gaussian has faded out.
const reach = (layers: readonly ShadowLayer[]) =>
  Math.ceil(Math.max(...layers.map((l) => Math.abs(l.offsetY) + Math.max(0, l.spread) + 1.5 * l.blur))) + 2;

/** The shadow of a `width` × `height` box with rounded corners, `margin` pixels around it. */
function paint(width: number, height: number, radius: number, layers: readonly ShadowLayer[], margin: number) {
  const scale = window.devicePixelRatio || 1;
  const canvas = document.createElement("canvas");
  canvas.width = Math.round((width + 2 * margin) * scale);
  canvas.height = Math.round((height + 2 * margin) * scale);
  const context = canvas.getContext("2d");
  if (!context) return null;
  context.scale(scale, scale);
  // Each shape is drawn far off the canvas with its shadow offset back onto it, so only the shadow
  // lands. Shadow offsets and blur are in the canvas's own pixels, not scaled by its transform.
  const away = width + height + 4 * margin;
  for (const layer of layers) {
    const inset = -layer.spread;
    context.save();
    context.shadowColor = layer.color;
    context.shadowBlur = layer.blur * scale;
    context.shadowOffsetX = away * scale;
    context.shadowOffsetY = layer.offsetY * scale;
    context.beginPath();
    context.roundRect(margin + inset - away, margin + inset, width - 2 * inset, height - 2 * inset, Math.max(0, radius - inset));
    context.fill();
    context.restore();
  }
  // A box shadow is not drawn under its box.
  context.globalCompositeOperation = "destination-out";
  context.beginPath();
  context.roundRect(margin, margin, width, height, radius);
  context.fill();
  return { url: canvas.toDataURL(), slice: margin * scale };
}

/**
 * Gives the element under `ref` a box shadow painted once per size, as its border image. The web
 * view blurs a stylesheet's shadow again at every repaint that touches the box, so an animation
 * inside it (the sign-in frame's grain) had the shadow blurred several times a second; a border
 * image is only copied. Like a box shadow, an outset border image takes no room and never makes
 * the page scroll.
 */
export function usePaintedShadow(ref: RefObject<HTMLElement | null>, radius: number, layers: readonly ShadowLayer[]) {
  useEffect(() => {
    const element = ref.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const margin = reach(layers);
    const observer = new ResizeObserver(() => {
      const painted = paint(element.offsetWidth, element.offsetHeight, radius, layers, margin);
      if (!painted) return;
      element.style.borderImage = `url("${painted.url}") ${painted.slice} fill / ${margin}px / ${margin}px stretch`;
    });
    observer.observe(element);
    return () => {
      observer.disconnect();
      element.style.borderImage = "";
    };
  }, [ref, radius, layers]);
}
