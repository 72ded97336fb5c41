#!/bin/sh
# Stands in for the desktop's web browser in the end-to-end tests: appends the URL it was given to
# FILE. Usage: record-url.sh FILE URL
printf '%s\n' "$2" >>"$1"
