#!/usr/bin/env bash
# typegen's command line, its output file and the module it writes.
set -u
typegen=$1
root=$2
committed="$root/ui/src/shared/shell/bindings.ts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi; }

cd "$work"
out=$("$typegen" "out dir/b.ts" ignored-second-argument)
check "creates the folder and the file" '[ -f "out dir/b.ts" ]'
check "prints the success line" '[ "$out" = "liaisons TypeScript écrites dans out dir/b.ts" ]'
check "first line is @ts-nocheck" '[ "$(head -n1 "out dir/b.ts")" = "// @ts-nocheck" ]'
check "no second argument used as a file" '[ ! -e ignored-second-argument ]'

printf 'x%.0s' $(seq 1 200000) > "out dir/b.ts"
"$typegen" "out dir/b.ts" >/dev/null
check "a second run truncates" 'cmp -s "out dir/b.ts" "$committed"'

check "fresh output equals the committed bindings" 'cmp -s "out dir/b.ts" "$committed"'

touch afile
err=$("$typegen" afile/below/b.ts 2>&1 >/dev/null); rc=$?
check "unwritable folder: exit code 1" '[ $rc -eq 1 ]'
check "unwritable folder: failure text" '[[ "$err" == "export des liaisons impossible : IO error: "* ]]'
check "unwritable folder: no file" '[ ! -e afile/below/b.ts ]'

fns=$(grep -c '^async ' "out dir/b.ts")
check "29 command functions" '[ "$fns" -eq 29 ]'
order=$(grep -o '^async [a-zA-Z0-9]*' "out dir/b.ts" | cut -d" " -f2 | tr '\n' ' ')
check "registry order" '[ "$order" = "appInfo getIdentity enrollRegister chainHead recordEvent query findBarcode searchProducts saveCart discardCart listCarts setUiState checkPin syncStatus syncNow reportPresence trainingEnter trainingExit printRaster openDrawer discoverPrinters prerequisiteChecks diagnosticsReport exportSupportReport checkUpdate installUpdate customerDisplayOpen customerDisplayUpdate monitors " ]'

# Behaviour of the generated functions, run by vitest against a stand-in for the page's bridge.
if [ -d "$root/ui/node_modules" ]; then
  (cd "$root/ui" && npx vitest run --reporter=dot src/shared/shell/bindings.test.ts >"$work/vitest.log" 2>&1)
  check "generated functions behave (vitest)" '[ $? -eq 0 ] || { cat "$work/vitest.log"; false; }'
  sed '1d' "$committed" > "$root/ui/src/shared/shell/.bindings.strict.ts"
  (cd "$root/ui" && npx tsc --noEmit --strict --skipLibCheck --target ES2022 --module ESNext --moduleResolution bundler \
      --lib ES2022,DOM src/shared/shell/.bindings.strict.ts >"$work/tsc.log" 2>&1)
  rc=$?
  rm -f "$root/ui/src/shared/shell/.bindings.strict.ts"
  check "module type-checks with tsc --strict" '[ $rc -eq 0 ] || { cat "$work/tsc.log"; false; }'
fi

echo "$((13 - failures)) passed, $failures failed"
[ $failures -eq 0 ]
