#!/usr/bin/env bash
# Installs every Debian package the project needs on a fresh Debian 12 machine.
# Safe to run twice; runs as root or through sudo; never asks a question.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
backports=/etc/apt/sources.list.d/${codename}-backports.sources

# Mesa 25 (headless Vulkan surface, dma-buf import) only exists in backports.
if ! grep -rqs "${codename}-backports" /etc/apt/sources.list /etc/apt/sources.list.d/; then
  $SUDO tee "$backports" >/dev/null <<SRC
Types: deb
URIs: http://deb.debian.org/debian
Suites: ${codename}-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi

stamp=/var/lib/apt/periodic/qarn-setup-update
if [ ! -f "$stamp" ] || [ -n "$(find "$backports" -newer "$stamp" 2>/dev/null)" ] || \
   [ -z "$(apt-cache policy libegl-mesa0 2>/dev/null | grep -- "-backports")" ]; then
  $SUDO apt-get update -qq
  $SUDO mkdir -p "$(dirname "$stamp")" && $SUDO touch "$stamp"
fi

base_pkgs=(
  cmake ninja-build g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libegl-dev libgles-dev libvulkan-dev vulkan-tools vulkan-validationlayers
  glslang-tools spirv-tools libxml2-utils gdb
  g++-aarch64-linux-gnu qemu-user
)
mesa_pkgs=(libegl-mesa0 libgl1-mesa-dri mesa-vulkan-drivers libgbm1 libglapi-mesa)

$SUDO apt-get install -y -qq --no-install-recommends "${base_pkgs[@]}"
$SUDO apt-get install -y -qq --no-install-recommends -t "${codename}-backports" "${mesa_pkgs[@]}"

# The AArch64 graphics build's own sysroot (arm64 loaders, headers and Mesa), never installed
# into the system; it belongs to whoever runs the build, so no sudo.
bash "$(dirname "${BASH_SOURCE[0]}")/setup-arm64-sysroot.sh"
