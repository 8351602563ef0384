import { EmptyPane } from "../components/ui/EmptyPane";

export default function Settings() {
  return <EmptyPane name="Settings" />;
}
