// When a press on a board card becomes a drag: once the pointer has moved
// 6 px from where it went down. A shorter press opens the card instead.

export interface Point {
  readonly x: number;
  readonly y: number;
}

export const dragThresholdPx = 6;

/** Squared distances are compared, so no square root per move. */
export function passedDragThreshold(start: Point, point: Point): boolean {
  const dx = point.x - start.x;
  const dy = point.y - start.y;
  return dx * dx + dy * dy >= dragThresholdPx * dragThresholdPx;
}
