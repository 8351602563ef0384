import { EmptyPane } from "../components/ui/EmptyPane";

export default function Projects() {
  return <EmptyPane name="Projects" />;
}
