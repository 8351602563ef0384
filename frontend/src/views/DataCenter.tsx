import { EmptyPane } from "../components/ui/EmptyPane";

export default function DataCenter() {
  return <EmptyPane name="DataCenter" />;
}
