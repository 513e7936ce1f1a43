#!/usr/bin/env bash
# Fetches the WebView2 SDK (its headers and the x64 WebView2Loader.dll) with
# the ordinary NuGet client of dotnet, pinned to one version, into DEST
# (build-windows/_webview2): DEST/include and DEST/x64/WebView2Loader.dll.
# Nothing of it is ever checked in. A DEST that holds this version already
# is left as it is.
#   scripts/webview2-sdk.sh DEST
set -euo pipefail
version=1.0.2903.40
dest=$1
if [ "$(cat "$dest/.version" 2>/dev/null)" = "$version" ]; then exit 0; fi
command -v dotnet >/dev/null || {
  echo "dotnet is needed to fetch the WebView2 SDK (Microsoft.Web.WebView2 $version)" >&2
  exit 1
}
rm -rf "$dest"
mkdir -p "$dest/restore"
# A project that only references the package: restoring it fetches the package.
cat >"$dest/restore/sdk.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net8.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageReference Include="Microsoft.Web.WebView2" Version="$version" /></ItemGroup>
</Project>
PROJECT
DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
  dotnet restore "$dest/restore/sdk.csproj" --packages "$dest/restore/packages" >/dev/null
native="$dest/restore/packages/microsoft.web.webview2/$version/build/native"
mkdir -p "$dest/x64"
cp -r "$native/include" "$dest/include"
cp "$native/x64/WebView2Loader.dll" "$dest/x64/"
rm -rf "$dest/restore"
echo "$version" >"$dest/.version"
