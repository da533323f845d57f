// The notch panel's unfold: it grows from the camera housing, scaling about its
// top centre. Played through the Web Animations API so that it starts again on
// every opening, whatever styles the browser computed while the window was hidden.

export const unfoldKeyframes: Keyframe[] = [
  {
    opacity: 0,
    transform: "translateY(-14px) scale(0.9, 0.78)",
    clipPath: "inset(0 28% 72% 28% round 0 0 30px 30px)",
  },
  {
    opacity: 1,
    transform: "translateY(0) scale(1, 1)",
    clipPath: "inset(0 0 0 0 round 0 0 34px 34px)",
  },
];

export const unfoldTiming: KeyframeAnimationOptions = {
  duration: 320,
  easing: "cubic-bezier(.16,1,.3,1)",
  fill: "backwards",
};

export function playUnfold(element: HTMLElement): Animation {
  return element.animate(unfoldKeyframes, unfoldTiming);
}
