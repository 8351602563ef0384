declare module "virtual:page-wasm" {
  const urls: Record<"broker_core_bg" | "replay_wasm_bg", string | null>;
  export default urls;
}
