# Sourced by the end-to-end scripts, native and under wine: driving the updater's windows with
# xdotool and the checks both make. The sourcing script defines fail, and sets work (its scratch
# directory, which holds the server's server.log), updater_pid and updater_rc.
#
# Wine is slower to map windows and to take the focus: it raises these.
e2e_poll_seconds=${e2e_poll_seconds:-0.1}         # between two looks for a window
e2e_activate_seconds=${e2e_activate_seconds:-5}   # for the window manager to activate one
e2e_settle_seconds=${e2e_settle_seconds:-0}       # after an activation, before keys are sent

log() { echo "[$(date +%T.%N | cut -c1-12)] $*"; }

# Prints the id of the visible window whose title matches REGEX (xdotool matches without case),
# waiting at most SECONDS; fails early when the updater has exited.
wait_window() {
    local regex=$1 seconds=$2 deadline=$((SECONDS + $2)) ids
    while :; do
        if ids=$(xdotool search --onlyvisible --name "$regex" 2>/dev/null); then
            head -n1 <<<"$ids"
            return 0
        fi
        kill -0 "$updater_pid" 2>/dev/null || fail "the updater exited while waiting for a window '$regex'"
        [ "$SECONDS" -lt "$deadline" ] || fail "no window '$regex' within ${seconds}s"
        sleep "$e2e_poll_seconds"
    done
}

# True while a visible window matches REGEX.
window_shown() {
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1
}

activate() {
    timeout "$e2e_activate_seconds" xdotool windowactivate --sync "$1" >/dev/null 2>&1 ||
        fail "could not activate window $1"
}

# The idle main window's button, which starts a new attempt.
click_update_button() {
    activate "$1"
    xdotool mousemove --window "$1" 437 76 click 1
}

# Activates the window and sends it the keys.
press() {
    local wid=$1
    shift
    activate "$wid"
    sleep "$e2e_settle_seconds"
    xdotool key --clearmodifiers "$@"
}

# Waits at most SECONDS for the updater to end; its exit code goes to updater_rc.
wait_updater_exit() {
    local seconds=$1 deadline=$((SECONDS + $1))
    while kill -0 "$updater_pid" 2>/dev/null; do
        [ "$SECONDS" -lt "$deadline" ] || fail "the updater did not exit within ${seconds}s"
        sleep "$e2e_poll_seconds"
    done
    updater_rc=0
    wait "$updater_pid" || updater_rc=$?
    updater_pid=""
    log "updater exited with code $updater_rc"
}

expect_file() {
    local file=$1 expected=$2
    [ -f "$file" ] || fail "$file is missing"
    [ "$(cat "$file"; echo x)" = "${expected}x" ] || fail "$file holds unexpected content: $(head -c 200 "$file")"
}

expect_absent() {
    [ ! -e "$1" ] || fail "$1 should not exist"
}

expect_exit_code_zero() {
    [ "$updater_rc" = 0 ] || fail "exit code $updater_rc, expected 0"
}

expect_requests() {
    local path
    for path in "$@"; do
        grep -q "GET $path" "$work/server.log" || fail "the server saw no GET $path"
    done
}

# --- updates killed and started again ----------------------------------------------------------
# The sourcing script also sets product (the Product directory) and the window titles
# CONFIRMATION, ERROR_BOX and MAIN_WINDOW, and defines start_updater.

now() { echo "${EPOCHREALTIME/./}"; } # microseconds

# Names, types, modes and contents below DIR. The package and its resume record are left out: a
# failed attempt keeps them, as a clean failure does.
manifest() {
    (cd "$1" && find . -mindepth 1 ! -name Vantra.zip ! -name Vantra.zip.resume -printf '%P %y %m\n' |
        LC_ALL=C sort &&
        find . -type f ! -name Vantra.zip ! -name Vantra.zip.resume -print0 | LC_ALL=C sort -z |
        xargs -0 sha1sum)
}

# The Product directory as it is now, for reset_product; its manifest in $work/old.manifest.
save_product() {
    rm -rf "$work/antes"
    cp -a "$product" "$work/antes"
    manifest "$product" >"$work/old.manifest"
}

reset_product() {
    rm -rf "$product"
    cp -a "$work/antes" "$product"
}

# "old" or "new" when the Product directory's manifest is $work/old.manifest or
# $work/new.manifest; nothing otherwise, the manifest being in $work/after.manifest.
tree_now() {
    manifest "$product" >"$work/after.manifest"
    if cmp -s "$work/after.manifest" "$work/old.manifest"; then
        echo old
    elif cmp -s "$work/after.manifest" "$work/new.manifest"; then
        echo new
    fi
}

# Sets confirmation to the window of a start's question, within SECONDS; a failure, with the
# box's text, when the start shows an error (a recovery that could not finish) instead. Not to be
# called in a subshell, which could neither wait for the updater nor end the script.
wait_confirmation() {
    local deadline=$((SECONDS + $1)) ids box
    while :; do
        if ids=$(xdotool search --onlyvisible --name "$CONFIRMATION" 2>/dev/null); then
            confirmation=$(head -n1 <<<"$ids")
            return 0
        fi
        if box=$(xdotool search --onlyvisible --name "$ERROR_BOX" 2>/dev/null | head -n1) &&
            [ -n "$box" ]; then
            press "$box" ctrl+c
            sleep 1
            timeout 3 xclip -selection clipboard -o -t UTF8_STRING >&2 || true
            fail "the start showed an error box"
        fi
        if ! kill -0 "$updater_pid" 2>/dev/null; then
            local rc=0
            wait "$updater_pid" 2>/dev/null || rc=$?
            fail "the updater exited with code $rc before its question"
        fi
        [ "$SECONDS" -lt "$deadline" ] || fail "no confirmation within $1s"
        sleep "$e2e_poll_seconds"
    done
}

# A start answered No within SECONDS, its window then closed.
start_declined() {
    start_updater
    wait_confirmation "$1"
    press "$confirmation" Escape
    press "$(wait_window "$MAIN_WINDOW" 30)" alt+F4
    wait_updater_exit 60
    expect_exit_code_zero
}

# One whole update, answered Yes within CONFIRM_SECONDS and over within LIMIT_SECONDS, timed from
# the answer in microseconds: journal_on and journal_off when the journal appeared and went,
# total when the updater exited.
calibrate_update() {
    local confirm=$1 limit=$2 t0 journal="$product/AtualizadorVantra.journal" seen_on="" seen_off=""
    start_updater
    wait_confirmation "$confirm"
    press "$confirmation" Return
    t0=$(now)
    while kill -0 "$updater_pid" 2>/dev/null; do
        if [ -e "$journal" ]; then
            [ -n "$seen_on" ] || seen_on=$(($(now) - t0))
        elif [ -n "$seen_on" ] && [ -z "$seen_off" ]; then
            seen_off=$(($(now) - t0))
        fi
        [ $(($(now) - t0)) -lt $((limit * 1000000)) ] || fail "the whole update took over ${limit}s"
        sleep 0.005
    done
    total=$(($(now) - t0))
    wait_updater_exit 1
    expect_exit_code_zero
    journal_on=${seen_on:-$((total / 5))}
    journal_off=${seen_off:-$journal_on}
    log "whole update: journal from ${journal_on}us to ${journal_off}us, exit at ${total}us"
}

# Until FILE is there, or the updater has gone on without it being seen.
wait_for_file() {
    local deadline=$((SECONDS + 120))
    until [ -e "$1" ]; do
        kill -0 "$updater_pid" 2>/dev/null || return 0
        [ "$SECONDS" -lt "$deadline" ] || fail "no $1 within 120s of the answer"
        sleep 0.002
    done
}

# An update answered Yes within CONFIRM_SECONDS and killed (SIGKILL) DELAY microseconds after
# FILE appeared, or after the answer when FILE is empty. kills_with_journal counts the kills
# that came while the journal was there.
kills_with_journal=0
kill_update() {
    local file=$1 delay=$2 confirm=$3
    start_updater
    wait_confirmation "$confirm"
    press "$confirmation" Return
    [ -z "$file" ] || wait_for_file "$file"
    sleep "$(printf '%d.%06d' $((delay / 1000000)) $((delay % 1000000)))"
    [ ! -e "$product/AtualizadorVantra.journal" ] || kills_with_journal=$((kills_with_journal + 1))
    kill -KILL "$updater_pid" 2>/dev/null || true
    wait "$updater_pid" 2>/dev/null || true
    updater_pid=""
}

# Counts TREE (what tree_now gave) in old_trees or new_trees, or fails, saying after WHAT the
# update was killed.
old_trees=0
new_trees=0
count_tree() {
    local tree=$1 what=$2
    if [ -z "$tree" ]; then
        diff "$work/old.manifest" "$work/after.manifest" | head -n 20 >&2
        fail "$what left neither the old tree nor the new one"
    fi
    [ "$tree" = old ] && old_trees=$((old_trees + 1)) || new_trees=$((new_trees + 1))
    log "$what: the $tree tree"
}

# --- Qt's own options on the command line ------------------------------------------------------
# The sourcing script also defines windows_box_text and expect_clipboard_of_box.

# A start with ARGS on its command line, its question shown within SECONDS, answered No, its
# window closed: the question's copy checked; the picture of its icon and text (the default
# button may be animated) and the window's place written to box-LABEL.png and geometry-LABEL.txt.
declined_start_seen_as() {
    local label=$1 seconds=$2 main expected="$work/expected-confirmation.txt"
    shift 2
    start_updater "$@"
    wait_confirmation "$seconds"
    windows_box_text 'Atualização' 'Deseja realmente atualizar o executável?' 'Yes   No   ' >"$expected"
    expect_clipboard_of_box "$confirmation" "$expected"
    sleep 1 # the box fully painted
    import -window "$confirmation" -gravity North -crop 100%x50%+0+0 +repage "$work/box-$label.png" ||
        fail "no picture of the box"
    main=$(wait_window "$MAIN_WINDOW" 10)
    xdotool getwindowgeometry "$main" | grep -v '^Window' >"$work/geometry-$label.txt"
    press "$confirmation" Escape # No
    xsession_wait_for 15 bash -c "! xdotool search --onlyvisible --name '$CONFIRMATION'" ||
        fail "the confirmation did not close on No"
    press "$main" alt+F4
    wait_updater_exit 30
    expect_exit_code_zero
}

# Qt's own options (ARGS) change nothing: a start with them shows its question on the display, not
# mirrored, and its window in the same place, as a start without arguments does; each question
# shown within SECONDS.
expect_qt_options_ignored() {
    local seconds=$1 differ
    shift
    declined_start_seen_as plain "$seconds"
    declined_start_seen_as options "$seconds" "$@"
    differ=$(compare -metric AE "$work/box-plain.png" "$work/box-options.png" null: 2>&1) || true
    [ "$differ" = 0 ] || fail "the box started with $* differs from the plain one ($differ pixels)"
    cmp -s "$work/geometry-plain.txt" "$work/geometry-options.txt" ||
        fail "the window started with $* lies elsewhere: $(cat "$work/geometry-options.txt")"
    log "a start with $* shows what a start without arguments shows"
}

# --- a download cut short, then the button -----------------------------------------------------
# The sourcing script also sets served (the server's root) and defines expect_clipboard_of_box.

# Sets size to the package's and cut to 40 % of it, where the test server's
# --cut /pacote/Vantra.zip:40 ends the first transfer.
cut_of_package() {
    size=$(stat -c %s "$served/pacote/Vantra.zip")
    cut=$((size * 40 / 100))
}

# The error box within SECONDS, whose Ctrl+C copy is EXPECTED_FILE, closed with Return.
expect_error_box_then_close() {
    local seconds=$1 expected=$2 box
    box=$(wait_window "$ERROR_BOX" "$seconds")
    log "error box shown"
    expect_clipboard_of_box "$box" "$expected"
    press "$box" Return
    xsession_wait_for 15 bash -c "! xdotool search --onlyvisible --name '$ERROR_BOX'" ||
        fail "the error box did not close on Return"
}

# What the cut left for the next attempt: its CUT bytes of the package, and the record.
expect_partial_kept() {
    [ "$(stat -c %s "$product/Vantra.zip")" = "$1" ] || fail "Vantra.zip does not hold the $1 bytes that came"
    [ -s "$product/Vantra.zip.resume" ] || fail "no Vantra.zip.resume beside the partial package"
}

# The test server's log: the request for the rest from byte CUT, answered 206 with the rest of
# SIZE bytes.
expect_rest_served() {
    local cut=$1 size=$2
    grep -q "^GET /pacote/Vantra.zip HTTP/1.1 | Range: bytes=$cut-\$" "$work/server.log" ||
        fail "the server saw no request for the rest from byte $cut"
    grep -q "^answered /pacote/Vantra.zip: 206, $((size - cut)) body bytes\$" "$work/server.log" ||
        fail "the server did not answer the rest with 206 and $((size - cut)) bytes"
    log "resumed from byte $cut of $size: $((size - cut)) bytes sent again"
}
