import type { ButtonHTMLAttributes } from "react";

type Tone = "default" | "primary" | "ghost" | "danger";

const TONES: Record<Tone, string> = {
  default: "border border-border bg-card text-card-foreground hover:bg-accent",
  primary: "bg-primary text-primary-foreground hover:bg-primary/90",
  ghost: "text-muted-foreground hover:bg-accent hover:text-accent-foreground",
  danger: "border border-destructive/40 text-destructive hover:bg-destructive/10",
};

/** The page's button: small, rounded, disabled state dimmed. */
export function Button({ tone = "default", className = "", ...rest }: ButtonHTMLAttributes<HTMLButtonElement> & { tone?: Tone }) {
  return (
    <button
      type="button"
      {...rest}
      className={[
        "inline-flex h-8 items-center justify-center gap-1.5 rounded-md px-2.5 text-sm whitespace-nowrap transition-colors",
        "disabled:pointer-events-none disabled:opacity-45",
        TONES[tone],
        className,
      ].join(" ")}
    />
  );
}
