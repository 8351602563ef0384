# Sourced by the scripts that build with emscripten (the page's modules and the tests that
# compare them with the native build). emscripten has no compiler cache here and each
# module is one em++ call over all its sources, so a fresh clone spent minutes rebuilding
# modules whose inputs had not changed. `wasm_cached OUT INPUT... -- COMMAND...` runs
# COMMAND only when the cache folder holds no output built from the same inputs (file
# contents, the command with this checkout's paths taken out, the compiler's version),
# and copies the cached output to OUT otherwise. VD_WASM_CACHE=off turns it off.
wasm_cached() {
  local out=$1 inputs=()
  shift
  while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do inputs+=("$1"); shift; done
  shift
  local cache=${VD_WASM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vomardesk-wasm}
  if [ "$cache" = off ]; then "$@"; return; fi
  local key
  key=$(
    {
      printf '%s\n' "$@" | sed -e "s|$root|@root|g" -e "s|$out|@out|g" ${work:+-e "s|$work|@work|g"}
      em++ --version 2>/dev/null | head -n 1
      find "${inputs[@]}" -type f -print0 | sort -z | xargs -0 sha256sum | sed "s|  $root/|  |"
    } | sha256sum | cut -c1-40
  )
  local hit="$cache/$key.out"
  if [ -f "$hit" ]; then
    cp "$hit" "$out.tmp.$$" && mv -f "$out.tmp.$$" "$out"
    echo "$(basename "$out"): inputs unchanged, taken from the cache"
    return
  fi
  "$@"
  mkdir -p "$cache"
  cp "$out" "$hit.tmp.$$" && mv -f "$hit.tmp.$$" "$hit"
}
