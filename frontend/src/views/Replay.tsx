import { EmptyPane } from "../components/ui/EmptyPane";

export function Replay() {
  return <EmptyPane name="Replay" />;
}
