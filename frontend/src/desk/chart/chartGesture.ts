/**
 * The user's hand on the chart while it follows the newest bar. Two questions, answered
 * apart: may the page scroll the view now (never while a button is held on the chart: a
 * follow scroll started between the press and the first move would animate the view back
 * under the drag), and does a range change count as the user's (only a drag or a wheel,
 * and their short tail, so a plain click does not stop the following).
 */
export const GESTURE_TAIL_MS = 400;

export class ChartGesture {
  private pressed = false;
  private dragged = false;
  private until = 0;

  press(): void {
    this.pressed = true;
    this.dragged = false;
  }

  move(): void {
    if (this.pressed) this.dragged = true;
  }

  release(now: number): void {
    if (this.dragged) this.until = now + GESTURE_TAIL_MS;
    this.pressed = this.dragged = false;
  }

  wheel(now: number): void {
    this.until = now + GESTURE_TAIL_MS;
  }

  /** A range change now is the user's scroll. */
  moving(now: number): boolean {
    return this.dragged || now < this.until;
  }

  /** The page must leave the view alone now. */
  holding(now: number): boolean {
    return this.pressed || this.moving(now);
  }
}
