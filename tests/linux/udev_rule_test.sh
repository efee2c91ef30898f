#!/usr/bin/env bash
# The udev rule grants the device's hidraw node (group, mode, uaccess) to the
# Tarnivel reset timer and to nothing else that shares its ids: udevadm test
# runs it on a fake device in a private mount namespace (a tmpfs /sys, /run
# and /dev, only this rule in the rules folders), so nothing of the machine
# is read or changed. Root is needed for the namespace; udevd need not run.
#   udev_rule_test.sh SOURCE BUILT_RULE WORK
set -uo pipefail

# Inside the namespace: RULE GROUPFILE IDVENDOR IDPRODUCT MANUFACTURER PRODUCT.
# Prints what udevadm test applied, one word each: group, mode, uaccess;
# "error" for any complaint about the rule.
if [ "${1:-}" = --inside ]; then
  shift
  rule=$1 groups=$2 vendorId=$3 productId=$4 manufacturer=$5 product=$6
  set -e
  old=$(mktemp -d)
  mount --rbind /dev "$old"
  mount -t tmpfs none /dev
  touch /dev/null
  mount --bind "$old/null" /dev/null
  mount -t tmpfs none /run
  mount -t tmpfs none /sys
  for folder in /etc/udev/rules.d /usr/lib/udev/rules.d /usr/local/lib/udev/rules.d; do
    [ -d "$folder" ] && mount -t tmpfs none "$folder"
  done
  cp "$rule" /usr/lib/udev/rules.d/70-tarnivel.rules
  mount --bind "$groups" /etc/group
  # The USB device, its interface, the HID device and its hidraw node, as
  # the kernel lays them out; sysfs ends every attribute with a newline.
  usb=/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1
  hid=$usb/1-1:1.0/0003:16C0:05DF.0001
  node=$hid/hidraw/hidraw0
  mkdir -p /sys/bus/usb /sys/bus/hid /sys/class/hidraw "$node"
  printf '%s\n' "$vendorId" >"$usb/idVendor"
  printf '%s\n' "$productId" >"$usb/idProduct"
  printf '%s\n' "$manufacturer" >"$usb/manufacturer"
  printf '%s\n' "$product" >"$usb/product"
  printf 'DEVTYPE=usb_device\n' >"$usb/uevent"
  printf 'DEVTYPE=usb_interface\n' >"$usb/1-1:1.0/uevent"
  ln -s /sys/bus/usb "$usb/subsystem"
  ln -s /sys/bus/usb "$usb/1-1:1.0/subsystem"
  ln -s /sys/bus/hid "$hid/subsystem"
  printf 'MAJOR=245\nMINOR=0\nDEVNAME=hidraw0\n' >"$node/uevent"
  printf '245:0\n' >"$node/dev"
  ln -s /sys/class/hidraw "$node/subsystem"
  ln -s "../../${node#/sys/}" /sys/class/hidraw/hidraw0
  # The fake /sys is a tmpfs, which sd-device refuses unless told not to check.
  out=$(SYSTEMD_DEVICE_VERIFY_SYSFS=0 udevadm test --action=add /sys/class/hidraw/hidraw0 2>&1)
  grep -q '70-tarnivel.rules:[0-9]* GROUP 4242$' <<<"$out" && echo group
  grep -q '70-tarnivel.rules:[0-9]* MODE 0660$' <<<"$out" && echo mode
  grep -qx 'TAGS=.*:uaccess:.*' <<<"$out" && echo uaccess
  grep -v ' GROUP \| MODE ' <<<"$out" | grep -q '70-tarnivel.rules:' && echo error
  exit 0
fi

src=${1:?source folder} built=${2:?the built rule} work=${3:?scratch folder}
if [ "$(id -u)" -ne 0 ] || ! command -v udevadm >/dev/null || ! unshare -m true 2>/dev/null; then
  echo "skipped: needs root, udevadm and a mount namespace"
  exit 77
fi
rm -rf "$work" && mkdir -p "$work"
printf 'root:x:0:\ntarnivel:x:4242:\n' >"$work/group"
fail=0

# grants RULE IDVENDOR IDPRODUCT MANUFACTURER PRODUCT: all, none or what it applied.
grants() {
  local got
  got=$(unshare -m "$0" --inside "$1" "$work/group" "$2" "$3" "$4" "$5" | tr '\n' ' ')
  case "$got" in
    "group mode uaccess ") echo all ;;
    "") echo none ;;
    *) echo "$got" ;;
  esac
}
expect() { # what, want, then the arguments of grants
  local what=$1 want=$2 got; shift 2
  got=$(grants "$@")
  if [ "$got" = "$want" ]; then echo "ok: $what"; else echo "FAILED: $what: $got, not $want"; fail=1; fi
}

# The rule as built, for the build's vendor text, on each kind of device
# (the strings as printf's %b writes them).
vendor=$(sed -n 's/^set(TARNIVEL_VENDOR_TEXT "\([^"]*\)".*/\1/p' "$src/CMakeLists.txt")
while IFS='|' read -r want what vendorId productId manufacturer product; do
  printf -v manufacturer %b "$manufacturer"
  printf -v product %b "$product"
  expect "$what" "$want" "$built" "$vendorId" "$productId" "$manufacturer" "$product"
done <<EOF
all|the device|16c0|05df|$vendor|Tarnivel
none|the same ids, another product string|16c0|05df|$vendor|HIDRelay
none|the same ids, another vendor text|16c0|05df|someone|Tarnivel
none|the same ids, no strings|16c0|05df||
none|the product string in other letter case|16c0|05df|$vendor|tarnivel
none|the vendor text in other letter case|16c0|05df|${vendor^^}|Tarnivel
none|a product string that only begins so|16c0|05df|$vendor|Tarnivel2
none|a product string with a space after it|16c0|05df|$vendor|Tarnivel\x20
none|a vendor text with a tab after it|16c0|05df|$vendor\t|Tarnivel
none|another product id|16c0|05dc|$vendor|Tarnivel
none|another vendor id|16d0|05df|$vendor|Tarnivel
EOF

# The rule written for other vendor texts: each reaches udev as the text it
# is, with no character that widens or breaks the match (<sp> is a space).
while IFS='|' read -r want what text manufacturer; do
  text=${text//<sp>/ } manufacturer=${manufacturer//<sp>/ }
  rule=$work/vendor.rules
  printf 'include(%s)\ntarnivel_udev_rule([==[%s]==] %s)\n' "$src/linux/udev-rule.cmake" "$text" "$rule" >"$work/rule.cmake"
  rm -f "$rule"
  if ! cmake -P "$work/rule.cmake" >"$work/rule.log" 2>&1; then
    echo "FAILED: vendor text '$text': no rule: $(cat "$work/rule.log")"; fail=1; continue
  fi
  expect "vendor text '$text', device '$manufacturer': $what" "$want" "$rule" 16c0 05df "$manufacturer" Tarnivel
done <<'EOF'
all|the same text|a*b|a*b
none|* is no wildcard|a*b|aXYb
all|the same text|a?|a?
none|? is no wildcard|a?|ab
all|the same text|[ab]|[ab]
none|[ab] is no set|[ab]|a
all|the same text|a\b|a\b
none|one backslash is one|a\b|a\\b
all|the same text|a\*|a\*
none|backslash and star are both themselves|a\*|a\x
all|the same text|ends in \|ends in \
all|the same text|say "hi"|say "hi"
none|the quote ends nothing|say "hi"|say<sp>
all|the same text|$kernel %k|$kernel %k
none|$ and % are not substituted|$kernel %k|hidraw0 hidraw0
all|the same text|kavrel<sp>|kavrel<sp>
none|a trailing space is kept|kavrel<sp>|kavrel
EOF

# "|" is udev's "or", and nothing escapes it: the rule is refused, loudly.
printf 'include(%s)\ntarnivel_udev_rule([==[a|b]==] %s)\n' "$src/linux/udev-rule.cmake" "$work/bar.rules" >"$work/rule.cmake"
if cmake -P "$work/rule.cmake" >"$work/rule.log" 2>&1 || [ -e "$work/bar.rules" ] ||
   ! grep -q "holds '|', which a udev rule cannot match" "$work/rule.log"; then
  echo "FAILED: a vendor text with '|' gave a rule or no reason: $(cat "$work/rule.log")"; fail=1
else
  echo "ok: a vendor text with '|' is refused"
fi

[ "$fail" -eq 0 ]
