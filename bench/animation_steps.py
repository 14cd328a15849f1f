#!/usr/bin/python3
"""The keyframes of the recording screen's stepped animations in web/src/index.css: the ripple
behind the record button and the recording badge's ping, each sampled from its easing curve at
STEPS_PER_S steps a second (shown with steps(1), so the page draws a frame per step, not per
screen refresh).

usage: animation_steps.py   prints both @keyframes rules (bench/cpu_use.py puts them in the bare
web view's copy of the screen)"""

STEPS_PER_S = 30


def cubic_bezier(x1, y1, x2, y2):
    """The CSS easing curve as a function of progress 0..1 (the curve's x solved by bisection)."""
    def along(t, a, b):
        return 3 * (1 - t) ** 2 * t * a + 3 * (1 - t) * t ** 2 * b + t ** 3

    def ease(x):
        low, high = 0.0, 1.0
        for _ in range(60):
            middle = (low + high) / 2
            low, high = (middle, high) if along(middle, x1, x2) < x else (low, middle)
        return along((low + high) / 2, y1, y2)
    return ease


def number(value):
    return f"{value:.4f}".rstrip("0").rstrip(".")


def ripple():
    """2 s from scale 0.8 at full opacity to 2.2 at none."""
    ease, steps = cubic_bezier(0, 0.2, 0.8, 1), 2 * STEPS_PER_S
    frames = []
    for i in range(steps):
        p = ease(i / steps)
        frames.append(f"{number(100 * i / steps)}% {{ transform: scale({number(0.8 + 1.4 * p)}); opacity: {number(1 - p)}; }}")
    return frames + ["100% { transform: scale(2.2); opacity: 0; }"]


def ping():
    """1 s: the dot's copy at three quarters opacity grows to twice its size and fades out over
    the first 75 %, then stays gone."""
    ease, steps = cubic_bezier(0, 0, 0.2, 1), STEPS_PER_S
    frames = []
    for i in range(steps):
        t = i / steps
        if t >= 0.75:
            break
        p = ease(t / 0.75)
        frames.append(f"{number(100 * t)}% {{ transform: scale({number(1 + p)}); opacity: {number(0.75 * (1 - p))}; }}")
    return frames + ["75%, 100% { transform: scale(2); opacity: 0; }"]


def css():
    """Both rules as the stylesheet has them."""
    def rule(name, frames):
        return f"@keyframes {name} {{\n" + "".join(f"  {frame}\n" for frame in frames) + "}\n"
    return rule("ripple", ripple()) + rule("badge-ping", ping())


if __name__ == "__main__":
    print(css(), end="")
