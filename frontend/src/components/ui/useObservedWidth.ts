import { useLayoutEffect, useState, type RefObject } from "react";

/**
 * The whole-pixel client width of an element, kept current by a resize observer. `pick` chooses
 * the element from the ref's target (the target itself by default), so a child can watch the row
 * it sits in. A component that fits its words to the room measures again only when this changes.
 */
export function useObservedWidth<T extends HTMLElement>(ref: RefObject<T | null>, pick: (el: T) => HTMLElement | null = (el) => el): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const target = ref.current ? pick(ref.current) : null;
    if (!target) return;
    const observer = new ResizeObserver(() => setWidth(Math.round(target.clientWidth)));
    observer.observe(target);
    return () => observer.disconnect();
    // The element is chosen once, when the component mounts.
  }, []);
  return width;
}
