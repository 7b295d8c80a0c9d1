#!/usr/bin/env bash
# Stands in for the tool in the end-to-end scripts (lib.sh's use_tool): runs it as it is
# ($KAVOTRIN_TAP_REAL), and keeps a copy of every JSON listing it prints in $KAVOTRIN_TAP_DIR,
# which the script's closing check holds against doc/listing.schema.json.
real=${KAVOTRIN_TAP_REAL:?}
for arg in "$@"; do
  if [ "$arg" = "--list=json" ]; then
    copy=$(mktemp "${KAVOTRIN_TAP_DIR:?}/listing-XXXXXX")
    status=0
    "$real" "$@" >"$copy" || status=$?
    cat "$copy"
    exit "$status"
  fi
done
exec "$real" "$@"
