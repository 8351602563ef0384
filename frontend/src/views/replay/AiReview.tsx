// The desk's AI review: asks the backend to review the open replay and shows
// whatever it answers, its refusal included, in the user's own view.
import { useState } from "react";
import { Sparkles } from "lucide-react";
import { t, useLang } from "../../i18n";
import { Button } from "../../components/ui/Button";
import { Dialog } from "../../components/ui/Dialog";
import { aiReplayAssist } from "../../desk/appCommands";
import { messageText } from "../../lib/errors";
import type { DeskState } from "../../desk/deskStore";

type Review = { state: "asking" } | { state: "answered"; text: string } | { state: "failed"; text: string };

/** The text of a review answer: its answer, else its section lines. */
export function reviewText(reply: unknown): string {
  if (reply && typeof reply === "object") {
    const r = reply as { answer?: unknown; sections?: unknown };
    if (typeof r.answer === "string" && r.answer.trim()) return r.answer.trim();
    if (Array.isArray(r.sections)) {
      return r.sections
        .map((s) => (s && typeof s === "object" ? `${(s as { title?: string }).title ?? ""}：${(s as { summary?: string }).summary ?? ""}` : ""))
        .filter(Boolean)
        .join("\n\n");
    }
  }
  return typeof reply === "string" ? reply : "";
}

/**
 * The AI review's button. In the desk's header it is an icon, shown only where the header
 * has room (below that width its buttons would cover one another); in the analysis window,
 * which every width reaches, it is labelled and always there.
 */
export function AiReviewButton({ state, place }: { state: DeskState; place: "header" | "analysis" }) {
  useLang();
  const [review, setReview] = useState<Review | null>(null);
  const project = state.project;
  const ask = async () => {
    if (!project) return;
    setReview({ state: "asking" });
    try {
      const reply = await aiReplayAssist(project.id);
      setReview({ state: "answered", text: reviewText(reply) });
    } catch (error) {
      setReview({ state: "failed", text: messageText(error) });
    }
  };
  return (
    <>
      <Button
        tone="ghost"
        className={place === "header" ? "max-[1399px]:hidden" : undefined}
        data-ai-review={place}
        disabled={!project || state.busy}
        title={project ? t("ai.reviewButton") : t("ai.reviewNeedsData")}
        aria-label={t("ai.reviewButton")}
        onClick={() => void ask()}
      >
        <Sparkles size={15} />
        {place === "analysis" && t("ai.reviewButton")}
      </Button>
      {review && (
        <Dialog name="ai-review" title={t("ai.reviewTitle")} closeLabel={t("ai.reviewClose")} onClose={() => setReview(null)}>
          {review.state === "asking" && <p className="text-muted-foreground">{t("ai.reviewAsking")}</p>}
          {review.state === "answered" && <p data-ai-review-answer className="whitespace-pre-wrap">{review.text}</p>}
          {review.state === "failed" && (
            <div data-ai-review-error role="alert" className="rounded-md border border-warning/40 bg-warning/10 px-2 py-1.5 text-sm text-warning">
              {t("ai.reviewFailed")}
              {review.text}
            </div>
          )}
        </Dialog>
      )}
    </>
  );
}
