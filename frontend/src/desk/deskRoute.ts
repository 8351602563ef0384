// The desk's own address: the open project's id in the replay view's query.

/**
 * The router's replace as the desk uses it. The desk stays mounted behind the other views,
 * and an open it started (the start-up restore, a file opened from a list) can end after the
 * user has left for another view: its address then changes only while the replay view is the
 * one shown, so a late open never takes the user back to the desk.
 */
export function deskRouteReplace(
  navigate: (url: string, options: { replace: true }) => void,
  shownPath: () => string,
): (url: string) => void {
  return (url) => {
    if (shownPath() === "/replay") navigate(url, { replace: true });
  };
}
