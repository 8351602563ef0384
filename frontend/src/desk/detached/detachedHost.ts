// The main window's side of the detached windows: whether each counts as open
// and whether its part of the desk is marked detached, the opening procedure
// with its fall-back to the in-page dialog, publishing at each window's pace,
// and the control messages coming back.
import { Publisher, readStoredBounds, WINDOW_SPECS, type Clock, type DetachedKind } from "./detachedModel";
import type { HostTransport } from "./transport";

export interface HostDesk {
  /** The snapshot to publish now. */
  snapshot(kind: DetachedKind): unknown;
  /** Stored bounds (browser storage). */
  storedBounds(key: string): string | null;
  /** The in-page dialog of the kind opens (the window could not be created, or it was recalled). */
  openInPage(kind: DetachedKind): void;
  /** Returns the desk to its workbench layout and closes the kind's in-page dialog. */
  prepareDetach(kind: DetachedKind): void;
  /** A control message other than ready/closed/recall; true when it changed something (publish at once). */
  control(kind: DetachedKind, message: Record<string, unknown>): boolean;
  /** The recall of a window: the desk makes its tab active etc. before the in-page dialog opens. */
  recalled(kind: DetachedKind, message: Record<string, unknown>): void;
}

interface Flags {
  open: boolean;
  detached: boolean;
}

export class DetachedHost {
  private readonly flags: Record<DetachedKind, Flags> = { analysis: { open: false, detached: false }, indicators: { open: false, detached: false } };
  private readonly publishers: Record<DetachedKind, Publisher>;
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly transport: HostTransport,
    clock: Clock,
    private readonly desk: HostDesk,
  ) {
    this.publishers = {
      analysis: new Publisher(WINDOW_SPECS.analysis, clock, () => this.publish("analysis")),
      indicators: new Publisher(WINDOW_SPECS.indicators, clock, () => this.publish("indicators")),
    };
  }

  isOpen = (kind: DetachedKind) => this.flags[kind].open;
  isDetached = (kind: DetachedKind) => this.flags[kind].detached;
  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => void this.listeners.delete(l);
  };

  private setFlags(kind: DetachedKind, patch: Partial<Flags>): void {
    const before = this.flags[kind];
    const next = { ...before, ...patch };
    if (next.open === before.open && next.detached === before.detached) return;
    this.flags[kind] = next;
    if (!next.open) this.publishers[kind].cancel();
    for (const l of [...this.listeners]) l();
  }

  /** Listens to both windows' control messages; returns the unlisten. */
  attach(): () => void {
    const offs = (["analysis", "indicators"] as const).map((kind) =>
      this.transport.listen(WINDOW_SPECS[kind], (m) => {
        if (typeof m === "object" && m !== null) this.onControl(kind, m as Record<string, unknown>);
      }),
    );
    return () => offs.forEach((off) => off());
  }

  /** The opening procedure; resolves false when the in-page dialog opened instead. */
  async open(kind: DetachedKind): Promise<boolean> {
    const spec = WINDOW_SPECS[kind];
    this.desk.prepareDetach(kind);
    this.setFlags(kind, { detached: true });
    try {
      await this.transport.open(spec, readStoredBounds(spec, this.desk.storedBounds(spec.boundsKey)));
    } catch {
      this.setFlags(kind, { open: false, detached: false });
      this.desk.openInPage(kind);
      return false;
    }
    this.setFlags(kind, { open: true });
    this.publishers[kind].now();
    return true;
  }

  /** Something the kind's snapshot reads changed. */
  changed(kind: DetachedKind): void {
    if (this.flags[kind].open) this.publishers[kind].request();
  }

  private publish(kind: DetachedKind): void {
    if (!this.flags[kind].open) return;
    const spec = WINDOW_SPECS[kind];
    let payload: unknown;
    try {
      payload = this.desk.snapshot(kind);
    } catch {
      return;
    }
    this.transport.publish(spec, payload).catch(() => this.setFlags(kind, { open: false }));
  }

  private onControl(kind: DetachedKind, m: Record<string, unknown>): void {
    switch (m.type) {
      case "ready":
        this.setFlags(kind, { open: true });
        this.publishers[kind].now();
        return;
      case "closed":
        this.setFlags(kind, { open: false });
        return;
      case "recall":
        this.setFlags(kind, { open: false, detached: false });
        this.desk.recalled(kind, m);
        this.desk.openInPage(kind);
        return;
      default:
        if (this.desk.control(kind, m) && this.flags[kind].open) this.publishers[kind].now();
    }
  }
}
