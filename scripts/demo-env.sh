# The demo window's own folders and keyring entry, so the demo never touches
# the user's own library, store file, cache or sign-in: sourced (bash) by
# scripts/run.sh and by the demo seed, after `cd` to the repository and with
# $build set (the run folder is VANTEL2_RUN_DIR, else $build).
#   data   RUN_DIR/demo/data    (store file vantel2.json)
#   cache  RUN_DIR/demo/cache   (application cache; the default library root is
#                                RUN_DIR/demo/cache/com.vantel2.app/VantelLibrary,
#                                as no Pictures folder is configured there)
#   config RUN_DIR/demo/config
#   the bearer token under the Secret Service entry of service
#   "com.vantel2.app.demo" (the user's own window uses "com.vantel2.app")
#   the application id "com.vantel2.app.demo" on the session bus, so the demo
#   opens its own window while the user's own Vantel2 runs (deep links, opened
#   through the desktop entry without these settings, still reach the user's)
# A run folder other than the build folder adds ".r" and the first 8 hex
# digits of the SHA-256 of its path to both names, so demo runs side by side
# (each with its own VANTEL2_RUN_DIR and ports) each open their own window
# and keep their own sign-in.
run_home="${VANTEL2_RUN_DIR:-${build:-build}}"
case $run_home in /*) ;; *) run_home="$(pwd)/$run_home" ;; esac
demo_home="$run_home/demo"
mkdir -p "$demo_home/data" "$demo_home/cache" "$demo_home/config"
export XDG_DATA_HOME="$demo_home/data" XDG_CACHE_HOME="$demo_home/cache" XDG_CONFIG_HOME="$demo_home/config"
demo_id=com.vantel2.app.demo
build_home="${build:-build}"
case $build_home in /*) ;; *) build_home="$(pwd)/$build_home" ;; esac
if [ "$(realpath -m "$run_home")" != "$(realpath -m "$build_home")" ]; then
  demo_id="$demo_id.r$(printf '%s' "$(realpath -m "$run_home")" | sha256sum | cut -c1-8)"
fi
export VANTEL2_SECRET_SERVICE=$demo_id VANTEL2_APP_ID=$demo_id
unset run_home build_home
