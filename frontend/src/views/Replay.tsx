import { ReplayDesk } from "./replay/ReplayDesk";

export function Replay() {
  return <ReplayDesk />;
}
