#!/usr/bin/env bash
# Unpacks Debian's arm64 Khronos loaders (glvnd's libEGL, libGLESv2, libGLESv1_CM; libvulkan),
# their headers and Mesa 25 from bookworm-backports, with their dependency closure, into a
# sysroot of the project's own (default build/sysroot-arm64; QARN_AARCH64_SYSROOT moves it).
# Nothing is installed into the system: installing libc6:arm64 beside the cross toolchain makes
# qemu-user runs with -L /usr/aarch64-linux-gnu load two glibc builds and hang. For the same
# reason the C and C++ runtimes (libc6, libgcc-s1, libstdc++6) are left out of the sysroot: the
# cross toolchain's copies serve both the link and the emulated runs.
#
# A private apt state (lists, archives, an empty dpkg status) in <sysroot>.apt/ beside it resolves
# and downloads the packages; the system's apt configuration and package database stay untouched.
# Safe to run twice; the second run returns at once while the sysroot matches this package list.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sysroot=${QARN_AARCH64_SYSROOT:-$root/build/sysroot-arm64}
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")

# Runtime packages: apt adds their dependency closure.
runtime_pkgs=(libegl1 libgles2 libgles1 libglvnd0 libvulkan1
              libegl-mesa0 mesa-libgallium libgl1-mesa-dri libgbm1 mesa-vulkan-drivers)
# Headers and link symlinks only: their own dependencies (X11 development files) are not wanted.
header_pkgs=(libegl-dev libgles-dev libgl-dev libvulkan-dev)
# Provided by the cross toolchain (libc6-arm64-cross and friends).
toolchain_pkgs=(libc6 libgcc-s1 libstdc++6 gcc-12-base)

request="$codename ${runtime_pkgs[*]} | ${header_pkgs[*]} | -${toolchain_pkgs[*]}"
stamp=$sysroot/.qarn-sysroot
if [ -f "$stamp" ] && [ "$(head -n 1 "$stamp")" = "$request" ]; then
  exit 0
fi

echo "--- unpacking the arm64 sysroot in $sysroot"
apt_dir=$sysroot.apt
mkdir -p "$apt_dir"/{sources,preferences,lists/partial,archives/partial,cache,state}
touch "$apt_dir/state/status"
cat >"$apt_dir/sources/arm64.sources" <<SRC
Types: deb
URIs: http://deb.debian.org/debian
Suites: ${codename} ${codename}-updates ${codename}-backports
Components: main
Architectures: arm64
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: ${codename}-security
Components: main
Architectures: arm64
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC

apt_opts=(
  -o APT::Architecture=arm64 -o APT::Architectures::=arm64
  -o Dir::State="$apt_dir/state" -o Dir::State::lists="$apt_dir/lists"
  -o Dir::State::status="$apt_dir/state/status"
  -o Dir::Cache="$apt_dir/cache" -o Dir::Cache::archives="$apt_dir/archives"
  -o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts="$apt_dir/sources"
  -o Dir::Etc::preferencesparts="$apt_dir/preferences"
  -o Debug::NoLocking=1
)
# The private directories belong to whoever runs this, not to apt's download user.
if [ "$(id -u)" -eq 0 ]; then apt_opts+=(-o APT::Sandbox::User=root); fi
apt-get "${apt_opts[@]}" update -qq

# The closure of the runtime packages, as name=version.
mapfile -t closure < <(apt-get "${apt_opts[@]}" install -s --no-install-recommends \
  -t "${codename}-backports" "${runtime_pkgs[@]}" | awk '/^Inst /{gsub(/[()]/, "", $3); print $2 "=" $3}')
mapfile -t headers < <(for p in "${header_pkgs[@]}"; do
  apt-cache "${apt_opts[@]}" policy "$p" | awk -v p="$p" '/Candidate:/{print p "=" $2}'
done)
wanted=()
for entry in "${closure[@]}" "${headers[@]}"; do
  name=${entry%%=*}
  skip=0
  for t in "${toolchain_pkgs[@]}"; do [ "$name" = "$t" ] && skip=1; done
  [ "$skip" -eq 1 ] || wanted+=("$entry")
done
if [ "${#closure[@]}" -eq 0 ] || [ "${#headers[@]}" -ne "${#header_pkgs[@]}" ]; then
  echo "arm64 sysroot: could not resolve the packages" >&2
  exit 1
fi

(cd "$apt_dir/archives" && apt-get "${apt_opts[@]}" download -qq "${wanted[@]}")

# Unpack into a fresh tree beside the old one, so an interrupted run never leaves a sysroot that
# looks complete.
next=$sysroot.new
rm -rf "$next"
mkdir -p "$next"
for entry in "${wanted[@]}"; do
  name=${entry%%=*}
  version=${entry#*=}
  deb=$(ls "$apt_dir/archives/${name}_${version//:/%3a}_"*.deb 2>/dev/null | head -n 1)
  if [ -z "$deb" ]; then
    echo "arm64 sysroot: $name $version was not downloaded" >&2
    exit 1
  fi
  dpkg-deb -x "$deb" "$next"
done

# Links that point at absolute paths are made to stay inside the sysroot.
while IFS= read -r link; do
  ln -sfn "$sysroot$(readlink "$link")" "$link"
done < <(find "$next" -type l -lname '/*')

# Manifests that name their libraries by the sysroot's paths: glvnd's Mesa vendor and
# lavapipe's ICD, so neither depends on the emulated run's library search.
lib=$sysroot/usr/lib/aarch64-linux-gnu
mkdir -p "$next/qarn"
cat >"$next/qarn/50_mesa.json" <<JSON
{
    "file_format_version" : "1.0.0",
    "ICD" : {
        "library_path" : "$lib/libEGL_mesa.so.0"
    }
}
JSON
sed -E "s|\"library_path\": *\"[^\"]*\"|\"library_path\": \"$lib/libvulkan_lvp.so\"|" \
  "$(ls "$next"/usr/share/vulkan/icd.d/lvp_icd*.json | head -n 1)" >"$next/qarn/lvp_icd.json"

for f in libEGL.so.1 libGLESv2.so.2 libGLESv1_CM.so.1 libvulkan.so.1 libEGL_mesa.so.0 libvulkan_lvp.so; do
  if [ ! -e "$next/usr/lib/aarch64-linux-gnu/$f" ]; then
    echo "arm64 sysroot: $f missing after unpacking" >&2
    exit 1
  fi
done
for h in EGL/egl.h KHR/khrplatform.h GLES/gl.h GLES2/gl2.h GLES3/gl32.h vulkan/vulkan.h; do
  if [ ! -e "$next/usr/include/$h" ]; then
    echo "arm64 sysroot: header $h missing after unpacking" >&2
    exit 1
  fi
done

{ echo "$request"; printf '%s\n' "${wanted[@]}"; } >"$next/.qarn-sysroot"
rm -rf "$sysroot"
mv "$next" "$sysroot"
echo "--- arm64 sysroot: ${#wanted[@]} packages in $sysroot"
