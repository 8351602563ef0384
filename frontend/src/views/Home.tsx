import { EmptyPane } from "../components/ui/EmptyPane";

export function Home() {
  return <EmptyPane name="Home" />;
}
