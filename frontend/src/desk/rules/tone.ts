// The short tone played when a trade closes. One audio context is made on
// first use and kept: browsers limit how many a page may open.
type AudioContextClass = new () => AudioContext;

let context: AudioContext | null = null;

/** A sine tone of 880 Hz for 0.12 s; audio that is missing or refused is ignored. */
export function playCloseTone(
  audioClass: AudioContextClass | undefined = (globalThis as { AudioContext?: AudioContextClass }).AudioContext,
): void {
  try {
    if (!audioClass) return;
    context ??= new audioClass();
    const ctx = context;
    if (ctx.state === "suspended") void ctx.resume().catch(() => {});
    const oscillator = ctx.createOscillator();
    const gain = ctx.createGain();
    oscillator.type = "sine";
    oscillator.frequency.value = 880;
    gain.gain.value = 0.08;
    oscillator.connect(gain);
    gain.connect(ctx.destination);
    oscillator.start(ctx.currentTime);
    oscillator.stop(ctx.currentTime + 0.12);
  } catch {
    // no sound is not an error
  }
}
