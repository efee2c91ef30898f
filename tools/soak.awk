# Judges a soak from the device host's report log (CR stripped), read with
#   awk -v minutes=M -v samples=FILE -f tools/soak.awk report.txt
# The soak's own marks ("mark <word>") say when the service runs and when
# the window reads; unplug, replug, restart-gone and restart-back say when
# the device is present. See tools/soak for what each figure means.
# Prints the table and the last line; exits 1 on a fault.

function hexValue(text,    i, n, d) {
    n = 0
    text = tolower(text)
    for (i = 1; i <= length(text); i++) {
        d = index("0123456789abcdef", substr(text, i, 1))
        if (d == 0) return -1
        n = n * 16 + d - 1
    }
    return n
}

# The device's 9 bytes of zeros (hid.dll cuts the service's 16-byte buffer).
function isHeartbeat(    i) {
    if ($4 != 9 || NF != 13) return 0
    for (i = 5; i <= 13; i++) if ($i != "00") return 0
    return 1
}

# The device present and the service running: heartbeats are due.
function feeding() { return present && running }
# The service running and the window open and reading: statuses are due.
function relaying() { return running && reading }

function feedBegin(t) { feedFrom = t; lastBeat = -1 }
function feedEnd(t,    d) {
    d = lastBeat < 0 ? t - feedFrom : t - lastBeat
    if (d >= lateMs) { missed += int(d / lateMs); roundMissed[round] += int(d / lateMs) }
}
function beat(t,    g, n) {
    if (lastBeat < 0) {
        g = t - feedFrom
        if (g >= lateMs) { missed += int(g / lateMs); roundMissed[round] += int(g / lateMs) }
    } else {
        g = t - lastBeat
        if (g > roundGap[round]) roundGap[round] = g
        if (g > lateMs) { late++; roundLate[round]++ }
        n = int(g / cycleMs + 0.5) - 1
        if (n > 0) { missed += n; roundMissed[round] += n }
    }
    lastBeat = t
}

function relayBegin(t) { relayFrom = t + settleMs; pendingFirst = pendingCount + 1 }
# Statuses read in the last moments before the window stopped reading may
# rightly never be shown: only those read earlier are owed to the window.
function relayEnd(t,    i) {
    for (i = pendingFirst; i <= pendingCount; i++)
        if (pendingAt[i] <= t - settleMs) {
            sentCount++; sentAt[sentCount] = pendingAt[i]; sentValue[sentCount] = pendingValue[i]
            sentRound[sentCount] = pendingRound[i]; roundSent[pendingRound[i]]++
        }
    pendingFirst = pendingCount + 1
}

# Applies a change of the three conditions at time t.
function change(t, newPresent, newRunning, newReading,    wasFeeding, wasRelaying) {
    wasFeeding = feeding(); wasRelaying = relaying()
    present = newPresent; running = newRunning; reading = newReading
    if (wasFeeding && !feeding()) feedEnd(t)
    if (!wasFeeding && feeding()) feedBegin(t)
    if (wasRelaying && !relaying()) relayEnd(t)
    if (!wasRelaying && relaying()) relayBegin(t)
}

BEGIN {
    cycleMs = 5000; lateMs = 5150; settleMs = 1500; showWithinMs = 20000
    present = 1; running = 0; reading = 0; round = "setup"; rounds = 0
    beats = 0; missed = 0; late = 0; sentCount = 0; pendingCount = 0; pendingFirst = 1; shownCount = 0
    ended = 0
}

{
    t = $1 + 0; event = $3
    if (ended) next
    if (event == "mark") {
        word = $4
        if (word ~ /^round-[0-9]+$/) { round = substr(word, 7) + 0; order[++rounds] = round }
        else if (word == "service-running") change(t, present, 1, reading)
        else if (word == "service-stop") change(t, present, 0, reading)
        else if (word == "window-on") change(t, present, running, 1)
        else if (word == "window-off") { change(t, present, running, 0); roundStalls[round]++ }
        else if (word ~ /^shown-[0-9]+$/) { shownCount++; shownAt[shownCount] = t; shownValue[shownCount] = substr(word, 7) + 0 }
        else if (word == "end") { change(t, 0, 0, 0); ended = 1 }
    } else if (event == "unplug") { change(t, 0, running, reading); roundUnplugs[round]++ }
    else if (event == "replug" || event == "restart-back") change(t, 1, running, reading)
    else if (event == "restart-gone") { change(t, 0, running, reading); roundRestarts[round]++ }
    else if (event == "set" || event == "set-fail") {
        if (event == "set-fail") roundFailed[round]++
        if (isHeartbeat()) {
            if (event == "set") { beats++; roundBeats[round]++ }
            if (feeding()) beat(t)
        }
    } else if (event == "get-fail") roundFailed[round]++
    else if (event == "get" && $4 == 9 && relaying() && t >= relayFrom) {
        pendingCount++; pendingAt[pendingCount] = t; pendingValue[pendingCount] = hexValue($11)
        pendingRound[pendingCount] = round
    }
}

END {
    if (!ended) change(t, 0, 0, 0)
    # Each status owed to the window against the values it showed.
    lost = 0; slowest = 0; j = 1
    for (i = 1; i <= sentCount; i++) {
        while (j <= shownCount && shownAt[j] <= sentAt[i]) j++
        found = 0
        for (k = j; k <= shownCount && shownAt[k] <= sentAt[i] + showWithinMs; k++)
            if (shownValue[k] == sentValue[i]) { found = 1; break }
        if (found) {
            roundShown[sentRound[i]]++
            if (shownAt[k] - sentAt[i] > slowest) slowest = shownAt[k] - sentAt[i]
        } else {
            lost++
            printf "soak: status %d read at %.3f ms never shown\n", sentValue[i], sentAt[i] > "/dev/stderr"
        }
    }

    n = 0
    while ((getline line < samples) > 0) {
        split(line, f, " ")
        n++; sampleRound[n] = f[1]; sService[n] = f[2]; sWindow[n] = f[3]; sServiceKiB[n] = f[4]; sWindowKiB[n] = f[5]
        byRound[f[1]] = n
    }

    print "| round | faults | heartbeats | longest gap (ms) | missed | late | statuses owed | shown | service handles | window handles | service KiB | window KiB |"
    print "|---|---|---|---|---|---|---|---|---|---|---|---|"
    for (o = 1; o <= rounds; o++) {
        r = order[o]
        faults = sprintf("%d unplug, %d restart, %d failed transfers, %d window off", roundUnplugs[r], roundRestarts[r],
                         roundFailed[r], roundStalls[r])
        s = byRound[r]
        printf "| %s | %s | %d | %.0f | %d | %d | %d | %d | %s | %s | %s | %s |\n", r, faults, roundBeats[r], roundGap[r],
               roundMissed[r], roundLate[r], roundSent[r], roundShown[r], s ? sService[s] : "", s ? sWindow[s] : "",
               s ? sServiceKiB[s] : "", s ? sWindowKiB[s] : ""
    }
    if (n > 0)
        printf "| end | | | | | | | | %s | %s | %s | %s |\n", sService[n], sWindow[n], sServiceKiB[n], sWindowKiB[n]
    printf "\nStatuses owed to the window: %d; shown at the latest %.0f ms after the service read them.\n\n", sentCount, slowest

    # Like with like: round 1 (after the warm-up) against the end, both at
    # the end of a steady stretch.
    first = byRound[1]
    if (!first || n < 2) { print "soak: no samples to compare" > "/dev/stderr"; first = n }
    h0 = sService[first] + sWindow[first]; h1 = sService[n] + sWindow[n]
    k0 = sServiceKiB[first] + sWindowKiB[first]; k1 = sServiceKiB[n] + sWindowKiB[n]
    grew = sService[n] > sService[first] || sWindow[n] > sWindow[first]
    unknown = sService[first] < 0 || sWindow[first] < 0 || sService[n] < 0 || sWindow[n] < 0
    printf "soak: %d min, %d heartbeats, %d missed, %d late, %d lost, handles %d->%d, memory %d->%d KiB\n", minutes, beats,
           missed, late, lost, h0, h1, k0, k1
    if (beats == 0 || sentCount == 0) print "soak: nothing was measured" > "/dev/stderr"
    if (unknown) print "soak: a handle count could not be read" > "/dev/stderr"
    exit (missed > 0 || late > 0 || lost > 0 || grew || unknown || beats == 0 || sentCount == 0) ? 1 : 0
}
