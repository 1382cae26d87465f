#!/usr/bin/env bash
# The test driver's contract: JSON lines on stdout, exit codes 0/1/2.
set -u
invoke=$1
fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache

check() {  # check LABEL WANT-EXIT WANT-STDOUT -- ARGS...
  local label=$1 want_rc=$2 want_out=$3; shift 4
  local out rc
  out=$("$invoke" "$@" 2>/dev/null); rc=$?
  if [ "$rc" != "$want_rc" ] || [ "$out" != "$want_out" ]; then
    echo "FAIL $label: exit $rc, stdout: $out (wanted $want_rc: $want_out)"; fail=1
  else
    echo "ok $label"
  fi
}

mkdir -p "$tmp/config"
echo 'XDG_PICTURES_DIR="$HOME/Pictures"' > "$tmp/config/user-dirs.dirs"
check get_cache_dir 0 "{\"ok\":\"$tmp/Pictures/VantelLibrary\"}" -- get_cache_dir '{}'
[ -d "$tmp/Pictures/VantelLibrary" ] || { echo "FAIL library root not created"; fail=1; }
check bad_id 1 '{"error":"Identifiant de photo invalide : ../x"}' -- local_variants '{"uuids":["../x"],"destDir":"/tmp"}'
check unknown 1 '{"error":"Command nope not found"}' -- nope '{}'
check not_object 2 '' -- local_variants '[1]'
check not_json 2 '' -- local_variants '{'
check usage 2 '' --
check empty_list 0 '{"ok":{}}' -- local_variants "{\"uuids\":[],\"destDir\":\"$tmp\"}"

if [ $fail = 0 ]; then echo "7 passed, 0 failed"; else echo "invoke_cli failed"; fi
exit $fail
