#!/usr/bin/env bash
# The metrics file as the service writes it under Wine, read by Prometheus'
# own text parser (the client library's, Debian's python3-prometheus-client
# for the system's Python), as windows_exporter reads it.
#   metrics_parse_test.sh WINE_RUN METRICSFILE_TEST.exe
set -uo pipefail
run=${1:?wine runner} exe=${2:?test program}
prefix=${TARNIVEL_WINEPREFIX:?the prefix}
sample=$prefix/drive_c/windows/temp/tarnivel-metrics-sample.prom
rm -f "$sample"
"$run" "$exe" --gtest_filter=MetricsSample.WritesTheServiceValues >/dev/null 2>&1 || { echo "the sample was not written"; exit 1; }
[ -f "$sample" ] || { echo "no sample at $sample"; exit 1; }
/usr/bin/python3 - "$sample" <<'PY'
import sys
from prometheus_client.parser import text_string_to_metric_families
families = {f.name: f for f in text_string_to_metric_families(open(sys.argv[1]).read())}
def value(name, sample_name=None):
    f = families[name]
    for s in f.samples:
        if s.name == (sample_name or name):
            return s.value, s.labels, f.type
    raise SystemExit("no sample " + (sample_name or name))
want = {
    ("tarnivel_device_present", None): (1, "gauge"),
    ("tarnivel_resets", "tarnivel_resets_total"): (4, "counter"),
    ("tarnivel_resets_in_a_row", None): (2, "gauge"),
    ("tarnivel_last_reset_timestamp_seconds", None): (1798000000, "gauge"),
    ("tarnivel_last_heartbeat_timestamp_seconds", None): (1798003600, "gauge"),
    ("tarnivel_heartbeat_failures", "tarnivel_heartbeat_failures_total"): (7, "counter"),
}
bad = 0
for (name, sample), (v, kind) in want.items():
    got, labels, t = value(name, sample)
    if got != v or t != kind:
        print(f"{sample or name}: {got} {t}, not {v} {kind}"); bad = 1
got, labels, t = value("tarnivel_info")
if got != 1 or labels.get("version") != "1.0.0":
    print(f"tarnivel_info: {got} {labels}"); bad = 1
sys.exit(bad)
PY
