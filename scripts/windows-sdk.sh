#!/usr/bin/env bash
# Restores the Microsoft Edge WebView2 SDK (headers, loader DLL, licence) that the Windows
# program is built against, with the .NET SDK's own NuGet client, and prints the package's
# folder on standard output.
#
# The version and the package's content hash are pinned by windows/webview2-sdk/: the restore
# runs in locked mode, so a package whose hash differs from the lock file is refused, and the
# package's signatures are verified before the folder is used. The result is kept in the cache
# of the other Windows dependencies (scripts/windows-deps.sh), keyed by the lock file.
#
#   scripts/windows-sdk.sh             prints the package folder, restoring it first when needed
#   ZANFO_WINDOWS_DEPS_CACHE=DIR       where the cache lives (default: $XDG_CACHE_HOME/zanfo)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
project=$here/windows/webview2-sdk

log() { printf 'windows-sdk: %s\n' "$*" >&2; }

if ! command -v dotnet >/dev/null 2>&1; then
  log "dotnet (the .NET SDK) is missing: it restores the WebView2 SDK from NuGet; install the .NET SDK and run again"
  exit 1
fi

name=microsoft.web.webview2
version=$(sed -n 's/.*"resolved": "\([^"]*\)".*/\1/p' "$project/packages.lock.json")
key=$(cat "$project/webview2-sdk.csproj" "$project/packages.lock.json" | sha256sum | cut -c1-16)
cache=${ZANFO_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zanfo}
packages=$cache/webview2-sdk-$key
package=$packages/$name/$version

if [ ! -f "$packages/.complete" ]; then
  mkdir -p "$cache"
  work=$(mktemp -d "$cache/sdk.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  # The project is restored from a copy, so nothing is written into the source tree.
  cp "$project/webview2-sdk.csproj" "$project/packages.lock.json" "$work/"
  log "restoring $name $version"
  dotnet restore "$work/webview2-sdk.csproj" --locked-mode --packages "$work/packages" \
    --nologo --verbosity quiet >&2
  dotnet nuget verify --all "$work/packages/$name/$version/$name.$version.nupkg" >&2
  touch "$work/packages/.complete"
  rm -rf "$packages"
  mv "$work/packages" "$packages"
  # Restores of earlier pins are of no further use.
  find "$cache" -mindepth 1 -maxdepth 1 -name 'webview2-sdk-*' ! -path "$packages" -exec rm -rf {} +
fi

log "headers: $package/build/native/include"
log "loader: $package/build/native/x64/WebView2Loader.dll"
echo "$package"
