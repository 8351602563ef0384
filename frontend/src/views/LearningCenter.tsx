// The learning center: a catalogue of the maker's video series and article
// topics. Every link leaves through the system browser after a confirmation,
// so the application itself never navigates away.
import { useState } from "react";
import { ArrowRight, ExternalLink, PlayCircle } from "lucide-react";
import { Button } from "../components/ui/Button";
import { Dialog } from "../components/ui/Dialog";
import { learningTexts as t } from "../i18n/learning";
import { ARTICLE_TOPICS, openExternal, pageOpeners, VIDEO_SERIES, WEBSITE_CARD, type LearningResource } from "../desk/learning/resources";

export default function LearningCenter() {
  const [pending, setPending] = useState<LearningResource | null>(null);

  const proceed = () => {
    const resource = pending;
    setPending(null);
    if (resource) void openExternal(resource.url, pageOpeners());
  };

  return (
    <div data-view="learning" className="h-full overflow-y-auto p-5">
      <header className="mb-5 flex items-center gap-3">
        <h1 className="flex-1 text-xl font-semibold">{t.heading}</h1>
        <Button tone="primary" data-learning-site onClick={() => setPending(WEBSITE_CARD)}>
          <ExternalLink size={14} />
          {t.openSite}
        </Button>
      </header>
      <section className="mb-6" data-learning-section="video">
        <h2 className="mb-3 font-medium">{t.videoSection}</h2>
        <div className="grid grid-cols-4 gap-4">
          {VIDEO_SERIES.map((r) => (
            <Card key={r.url} resource={r} onPick={setPending} />
          ))}
        </div>
      </section>
      <section data-learning-section="topic">
        <div className="mb-3 flex items-baseline gap-2">
          <h2 className="font-medium">{t.topicSection}</h2>
          <span className="text-xs text-muted-foreground">{t.topicMeta}</span>
        </div>
        <div className="grid grid-cols-4 gap-4">
          {ARTICLE_TOPICS.map((r) => (
            <Card key={r.url} resource={r} onPick={setPending} />
          ))}
        </div>
      </section>
      {pending && (
        <Dialog
          name="learning-confirm"
          title={pending.title}
          closeLabel={t.close}
          onClose={() => setPending(null)}
          footer={
            <>
              <Button onClick={() => setPending(null)}>{t.notNow}</Button>
              <Button tone="primary" data-learning-proceed onClick={proceed}>{t.proceed}</Button>
            </>
          }
        >
          <span className="inline-block rounded bg-primary/10 px-1.5 py-0.5 text-xs text-primary">{t.confirmBadge}</span>
          <p>{t.confirmText}</p>
          <div className="rounded border border-border bg-muted/40 p-3 text-xs" data-learning-link>
            <div className="text-muted-foreground">
              {pending.kind === "video" ? t.kindVideo : t.kindTopic}
              {t.kindSeparator}
              {pending.count}
            </div>
            <div className="mt-1 break-all">{pending.url}</div>
          </div>
        </Dialog>
      )}
    </div>
  );
}

function Card({ resource: r, onPick }: { resource: LearningResource; onPick: (r: LearningResource) => void }) {
  const video = r.kind === "video";
  return (
    <button
      type="button"
      data-learning-card={r.kind}
      onClick={() => onPick(r)}
      className="flex flex-col overflow-hidden rounded-lg border border-border bg-card text-left transition-colors hover:border-primary/60"
    >
      <div className="relative aspect-video w-full bg-muted">
        {r.imageUrl && (
          <img
            src={r.imageUrl}
            alt={r.title}
            width={640}
            height={360}
            loading="lazy"
            // a picture that cannot be fetched leaves the plain card face rather than a broken-image box
            onError={(e) => (e.currentTarget.style.visibility = "hidden")}
            className="h-full w-full object-cover"
          />
        )}
        {video ? (
          <>
            <span className="absolute left-2 top-2 flex items-center gap-1 rounded bg-black/60 px-1.5 py-0.5 text-[11px] text-white">
              <PlayCircle size={12} />
              {t.videoMark}
            </span>
            {r.duration && (
              <span className="absolute bottom-2 right-2 rounded bg-black/60 px-1.5 py-0.5 text-[11px] text-white">{r.duration}</span>
            )}
          </>
        ) : (
          <div className="absolute inset-0 flex flex-col justify-end bg-gradient-to-t from-black/80 via-black/30 to-transparent p-3 text-white">
            <span className="text-[10px] tracking-wider opacity-80">{r.eyebrow}</span>
            <span className="font-medium">{r.title}</span>
          </div>
        )}
      </div>
      <div className="flex flex-1 flex-col gap-1.5 p-3">
        {video && <div className="font-medium">{r.title}</div>}
        <div className="flex items-center text-xs text-muted-foreground">
          <span className="flex-1">{r.count}</span>
          <span className="flex items-center gap-0.5 text-primary">
            {t.open}
            <ArrowRight size={12} />
          </span>
        </div>
        <p className="text-xs text-muted-foreground">{r.body}</p>
      </div>
    </button>
  );
}
