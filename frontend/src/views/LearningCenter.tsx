import { EmptyPane } from "../components/ui/EmptyPane";

export default function LearningCenter() {
  return <EmptyPane name="LearningCenter" />;
}
