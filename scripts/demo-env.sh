# The demo window's own folders, so the demo never touches the user's own
# library, store file or cache: sourced (bash) by scripts/run.sh and by the
# demo seed, after `cd` to the repository and with $build set.
#   data   build/demo/data    (store file vantel2.json)
#   cache  build/demo/cache   (application cache; the default library root is
#                              build/demo/cache/com.vantel2.app/VantelLibrary,
#                              as no Pictures folder is configured there)
#   config build/demo/config
demo_home="$(pwd)/${build:-build}/demo"
mkdir -p "$demo_home/data" "$demo_home/cache" "$demo_home/config"
export XDG_DATA_HOME="$demo_home/data" XDG_CACHE_HOME="$demo_home/cache" XDG_CONFIG_HOME="$demo_home/config"
