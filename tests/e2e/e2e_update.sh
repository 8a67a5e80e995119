#!/usr/bin/env bash
# The real updater binary, on a private X display with a window manager, against the loopback
# HTTPS server, driven the way a user drives it: through its message boxes and its button.
#
# usage: e2e_update.sh success|failure|kill|signed|resume|nginx|arguments --updater FILE
#                      --server FILE --cert FILE --key FILE --port N
#                      [--minisign FILE --signing-key FILE] [--nginx FILE]
#
#   success  a whole update: backup, new files, package deleted, product launched, exit code 0;
#            the updater's own executable and the product's files replaced without any of their
#            names ever missing a file (inotify)
#   signed   the same by an updater with a public key built in, of a package signed with its
#            secret key by the minisign program (--minisign, --signing-key)
#   failure  a package that is not on the server: the error box and its text (Ctrl+C), the
#            product executable given back, the window idle and its button starting a new attempt
#   kill     an update of many files killed (SIGKILL) at instants spread from the answer to the
#            exit, each followed by a start answered No: the Product directory is then the old
#            tree or the new one, never a mix, with no temporary, backup or journal left; then
#            kills while the package arrives, each followed by a start answered Yes that asks
#            only for the rest
#   resume   the server cuts the package's transfer at 40 %: the error box is closed, the button
#            pressed, and the update completes, the second request asking for the rest
#   nginx    stock nginx (--nginx) as the file server: an update killed while the package
#            arrives, and the next start's download resumed by nginx's answer to the range
#   arguments  Qt's own options on the command line change nothing: a start with -reverse,
#            -platform offscreen and -style fusion shows on the display what a plain one shows
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/lib/xsession.sh
source "$here/../../scripts/lib/xsession.sh"
# shellcheck source=../support/e2e-common.sh
source "$here/../support/e2e-common.sh"

scenario=${1:?usage: $0 success|failure|kill|signed|resume|nginx|arguments --updater F --server F --cert F --key F --port N}
shift
minisign="" signing_key="" nginx=""
while [ $# -gt 0 ]; do
    case $1 in
    --updater) updater=$2 ;;
    --server) server=$2 ;;
    --cert) cert=$2 ;;
    --key) key=$2 ;;
    --port) port=$2 ;;
    --minisign) minisign=$2 ;;
    --signing-key) signing_key=$2 ;;
    --nginx) nginx=$2 ;;
    *) echo "unknown argument: $1" >&2 && exit 2 ;;
    esac
    shift 2
done
: "${updater:?--updater missing}" "${server:?--server missing}" "${cert:?--cert missing}"
: "${key:?--key missing}" "${port:?--port missing}"

for tool in Xvfb openbox xdotool xclip xprop zip inotifywait import compare; do
    command -v "$tool" >/dev/null || {
        echo "FAIL: $tool is not installed (scripts/install-deps.sh installs it)" >&2
        exit 1
    }
done

# Physical paths: the product reports its directory with pwd -P.
work=$(cd "$(mktemp -d /tmp/vantra-e2e.XXXXXX)" && pwd -P)
product="$work/produto"    # the Product directory: the updater and Vantra.exe
served="$work/servidor"    # the file server's root
elsewhere="$work/trabalho" # the updater's working directory, not the Product directory
mkdir -p "$product" "$served/Vantra" "$served/pacote" "$elsewhere"

server_pid=""
updater_pid=""
updater_rc=""
watch_pid=""

# The messages and button captions are Portuguese whatever the machine's locale; the C locale
# keeps the platform's own captions ("OK") fixed for the comparison below.
export LC_ALL=C.UTF-8
unset QT_QPA_PLATFORM
export XDG_RUNTIME_DIR="$work/xdg"
mkdir -m 700 "$XDG_RUNTIME_DIR"

OLD_PRODUCT=$'#!/bin/sh\n# Vantra 1.0\nexit 0\n'
NEW_PRODUCT=$'#!/bin/sh\n# Vantra 2.0: records where, with how many arguments and in which session it was started.\nread -r _ _ _ _ _ sid _ </proc/$$/stat\nprintf \'%s\\n%s\\n%s\\n\' "$(pwd -P)" "$#" "$sid" >launched.txt\n'

fail() {
    echo "FAIL ($scenario): $*" >&2
    for f in "$work"/*.log; do
        [ -s "$f" ] && { echo "--- $(basename "$f")" >&2; tail -n 40 "$f" >&2; }
    done
    echo "--- Product directory" >&2
    (cd "$product" && ls -la) >&2 || true
    exit 1
}

cleanup() {
    local rc=$?
    [ -n "$updater_pid" ] && kill "$updater_pid" 2>/dev/null && wait "$updater_pid" 2>/dev/null
    [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null && wait "$watch_pid" 2>/dev/null
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    xsession_stop
    if [ $rc -eq 0 ]; then rm -rf "$work"; else echo "kept for inspection: $work" >&2; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# --- the scene -------------------------------------------------------------------------------

make_product_dir() {
    cp "$updater" "$product/AtualizadorVantra"
    printf '%s' "$OLD_PRODUCT" >"$product/Vantra.exe"
    chmod +x "$product/Vantra.exe"
}

# DOCUMENT_PATH: the address path that the settings document names for the package.
serve_settings_naming() {
    printf 'executavelvantra=https://localhost:%s%s#' "$port" "$1" >"$served/Vantra/DADOSCONEXAO.txt"
}

# The package replaces the product's files and the updater's own executable (the same bytes, so
# that the updater that runs is the one built), and adds one.
make_package() {
    local src="$work/pacote-conteudo"
    mkdir -p "$src/dados" "$product/dados"
    printf '%s' "$NEW_PRODUCT" >"$src/Vantra.exe"
    chmod +x "$src/Vantra.exe"
    cp "$updater" "$src/AtualizadorVantra"
    printf 'Vantra 2.0\r\n' >"$src/LEIAME.txt"
    printf '2.0.0\n' >"$src/dados/versao.txt"
    printf 'novo\n' >"$src/dados/novo.txt"
    printf 'Vantra 1.0\r\n' >"$product/LEIAME.txt"
    printf '1.0.0\n' >"$product/dados/versao.txt"
    (cd "$src" && zip -q -r "$served/pacote/Vantra.zip" Vantra.exe AtualizadorVantra LEIAME.txt dados)
    if [ "$scenario" = signed ]; then
        # As the maker signs a release, with minisign's own trusted comment (the signing time
        # and the file's name); the key has no password.
        (cd "$served/pacote" && "${minisign:?--minisign missing}" -Sm Vantra.zip \
            -s "${signing_key:?--signing-key missing}") </dev/null >"$work/minisign.log" 2>&1 ||
            fail "minisign could not sign the package"
        [ -s "$served/pacote/Vantra.zip.minisig" ] || fail "minisign wrote no signature"
    fi
}

# ARGS: more of the test server's options (--cut, --rate).
start_server() {
    "$server" --port "$port" --cert "$cert" --key "$key" --root "$served" "$@" \
        >"$work/server-stdout.log" 2>>"$work/server.log" &
    server_pid=$!
    xsession_wait_for 15 grep -q "listening on $port" "$work/server-stdout.log" ||
        fail "the test server did not report listening on $port"
}

start_display() {
    xsession_start "$work" || fail "no X display"
}

# ARGS: the command line's arguments, which the updater must not read.
start_updater() {
    (cd "$elsewhere" && exec "$product/AtualizadorVantra" "$@") >"$work/updater.log" 2>&1 &
    updater_pid=$!
    log "updater started (pid $updater_pid) in $elsewhere${*:+ with $*}"
}

# --- driving the window ----------------------------------------------------------------------

# Titles: the main window, the confirmation (both "Atualização" boxes) and the error display,
# whose caption is the application title derived from the executable's name.
MAIN_WINDOW='^Atualizador$'
CONFIRMATION='^Atualiza..?..?o$' # "Atualização", whatever the bytes of its two accented letters
ERROR_BOX='^Atualizadorvantra$'

# --- checks ----------------------------------------------------------------------------------

# The product writes its marker after the updater has launched it; it is not waited for.
expect_product_launched_in() {
    local dir=$1
    xsession_wait_for 10 test -s "$dir/launched.txt" || fail "the new product was not launched in $dir"
    local where args session
    { read -r where && read -r args && read -r session; } <"$dir/launched.txt"
    [ "$where" = "$dir" ] || fail "the new product started in $where, expected $dir"
    [ "$args" = 0 ] || fail "the new product got $args arguments, expected none"
    # The updater runs in this script's session; the product must not.
    local own_session
    read -r _ _ _ _ _ own_session _ </proc/$$/stat
    [ "$session" != "$own_session" ] || fail "the new product runs in the updater's session"
}

expect_request_count() {
    local path=$1 count=$2 seen
    seen=$(grep -c "GET $path" "$work/server.log" || true)
    [ "$seen" = "$count" ] || fail "the server saw GET $path $seen times, expected $count"
}

# The Windows message box layout that Ctrl+C copies.
windows_box_text() {
    local rule='---------------------------'
    printf '%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n%s\r\n' "$rule" "$1" "$rule" "$2" "$rule" "$3" "$rule"
}

# Ctrl+C in the box, then the clipboard, read while the box (its owner) is still open.
expect_clipboard_of_box() {
    local wid=$1 expected_file=$2 got="$work/clipboard.txt"
    press "$wid" ctrl+c
    xsession_wait_for 5 bash -c "timeout 2 xclip -selection clipboard -o -t UTF8_STRING >'$got' && test -s '$got'" ||
        fail "Ctrl+C in the error box put nothing on the clipboard"
    if ! cmp -s "$expected_file" "$got"; then
        echo "expected:" >&2 && od -c "$expected_file" >&2
        echo "got:" >&2 && od -c "$got" >&2
        fail "the error box's text differs"
    fi
}

# --- the scenarios ---------------------------------------------------------------------------

# Every rename away from a name and every deletion below the Product directory, as inotify
# reports them, one "<path relative to it> <events>" a line.
watch_names() {
    inotifywait -m -r -q -e moved_from,moved_to,delete --format '%w%f %e' "$product" \
        >"$work/names.log" 2>"$work/inotify.log" &
    watch_pid=$!
    sleep 0.5 # the watches are set once inotifywait has listed the tree
}

# No target of the package was ever without a file: none was renamed away or deleted, but
# Vantra.exe, which the download keeps as Vantra_old.exe. The updater's own executable was
# replaced, so the rule was put to the test.
expect_no_name_missing() {
    kill "$watch_pid" && wait "$watch_pid" 2>/dev/null || true
    watch_pid=""
    local target
    for target in AtualizadorVantra LEIAME.txt dados/versao.txt dados/novo.txt; do
        if grep -E "^$product/$target (MOVED_FROM|DELETE)" "$work/names.log" >&2; then
            fail "$target was without a file during the update"
        fi
    done
    grep -q "^$product/AtualizadorVantra MOVED_TO" "$work/names.log" ||
        fail "the updater's own executable was not replaced"
}

whole_update() {
    serve_settings_naming /pacote/Vantra.zip
    watch_names
    start_updater
    local box
    box=$(wait_window "$CONFIRMATION" 20)
    press "$box" Return # Yes is the default
    local confirmed=$SECONDS
    log "confirmed"

    wait_updater_exit 30
    expect_exit_code_zero
    # The launch comes after the three-second pause that follows the last step.
    [ $((SECONDS - confirmed)) -ge 2 ] || fail "the updater exited before its pause"

    expect_no_name_missing
    expect_file "$product/Vantra_old.exe" "$OLD_PRODUCT"
    expect_file "$product/Vantra.exe" "$NEW_PRODUCT"
    [ -x "$product/Vantra.exe" ] || fail "the new Vantra.exe lost its execute permission"
    expect_file "$product/LEIAME.txt" $'Vantra 2.0\r\n'
    expect_file "$product/dados/versao.txt" $'2.0.0\n'
    expect_file "$product/dados/novo.txt" $'novo\n'
    cmp -s "$product/AtualizadorVantra" "$updater" || fail "the updater's executable differs"
    expect_absent "$product/Vantra.zip"
    expect_product_launched_in "$elsewhere"
    expect_absent "$product/launched.txt"
    expect_requests /Vantra/DADOSCONEXAO.txt /pacote/Vantra.zip
    # The signature is asked for only by an updater that has a key, which keeps its time.
    if [ "$scenario" = signed ]; then
        expect_request_count /pacote/Vantra.zip.minisig 1
        local signed_at
        signed_at=$(sed -n 's/^trusted comment: timestamp:\([0-9]*\)\tfile:Vantra\.zip\thashed$/\1/p' \
            "$served/pacote/Vantra.zip.minisig")
        [ -n "$signed_at" ] || fail "minisign's trusted comment is not its default"
        expect_file "$product/AtualizadorVantra.timestamp" "timestamp:$signed_at"$'\n'
    else
        expect_request_count /pacote/Vantra.zip.minisig 0
        expect_absent "$product/AtualizadorVantra.timestamp"
    fi
}

failed_update_then_retry() {
    serve_settings_naming /pacote/Ausente.zip
    start_updater
    local box
    box=$(wait_window "$CONFIRMATION" 20)
    press "$box" Return
    log "confirmed"

    local error_box
    error_box=$(wait_window "$ERROR_BOX" 30)
    log "error box shown"
    local expected="$work/expected.txt"
    windows_box_text Atualizadorvantra \
        $'Não foi possível atualizar o aplicativo!\r\n\r\nNão foi possível realizar o download do aplicativo!\r\n\r\nHTTP/1.1 404 Not Found.' \
        'OK   ' >"$expected"
    expect_clipboard_of_box "$error_box" "$expected"
    press "$error_box" Return
    xsession_wait_for 10 bash -c "! xdotool search --onlyvisible --name '$ERROR_BOX'" ||
        fail "the error box did not close on Return"

    local main
    main=$(wait_window "$MAIN_WINDOW" 5)
    kill -0 "$updater_pid" 2>/dev/null || fail "the updater ended after the error"
    expect_file "$product/Vantra.exe" "$OLD_PRODUCT"
    expect_absent "$product/Vantra_old.exe"
    expect_requests /Vantra/DADOSCONEXAO.txt /pacote/Ausente.zip

    # The idle window's button starts a new attempt; declining it leaves everything as it is.
    click_update_button "$main"
    box=$(wait_window "$CONFIRMATION" 10)
    log "second confirmation shown"
    press "$box" Escape # No
    xsession_wait_for 10 bash -c "! xdotool search --onlyvisible --name '$CONFIRMATION'" ||
        fail "the confirmation did not close on No"
    sleep 0.5
    window_shown "$ERROR_BOX" && fail "declining the second attempt showed an error"
    expect_request_count /Vantra/DADOSCONEXAO.txt 1
    expect_file "$product/Vantra.exe" "$OLD_PRODUCT"

    # Closing the idle window ends the program.
    press "$main" alt+F4
    wait_updater_exit 10
    expect_exit_code_zero
}

# --- the scenarios in files of their own ----------------------------------------------------------

# shellcheck source=e2e-kill.sh
source "$here/e2e-kill.sh"
# shellcheck source=e2e-resume.sh
source "$here/e2e-resume.sh"
# shellcheck source=e2e-arguments.sh
source "$here/e2e-arguments.sh"

make_product_dir
case $scenario in
kill) ;;
resume | nginx) make_large_package ;;
*) make_package ;;
esac
case $scenario in
resume) start_server --cut /pacote/Vantra.zip:40 ;;
nginx) start_nginx ;;
*) start_server ;;
esac
start_display
case $scenario in
success | signed) whole_update ;;
failure) failed_update_then_retry ;;
kill) killed_updates ;;
resume) resumed_update ;;
nginx) update_resumed_by_nginx ;;
arguments) arguments_ignored ;;
*) fail "unknown scenario $scenario" ;;
esac
log "PASS ($scenario)"
