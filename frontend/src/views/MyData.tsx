import { EmptyPane } from "../components/ui/EmptyPane";

export default function MyData() {
  return <EmptyPane name="MyData" />;
}
