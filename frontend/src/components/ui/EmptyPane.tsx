// The pane of a view that has no content yet: the background colour only.
export function EmptyPane({ name }: { name: string }) {
  return <div data-view={name} className="h-full w-full bg-background" />;
}
