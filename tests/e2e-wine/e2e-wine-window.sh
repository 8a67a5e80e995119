# Sourced by e2e_wine_update.sh: its window scenario, the window as Windows holds it, read by the
# WindowState helper (--window-state) in the same prefix. A start with -reverse shows the same
# box and window as one without arguments; the frame is centred in the work area with a fixed
# border and no maximize box; while the steps run the window is disabled and a minimize request
# leaves it as it was; a file of the product held open by another program (--hold-file) fails the
# install with the system's text followed by " in entry <name>", one full stop at the end. It uses
# the scene, the window driving and the checks that e2e_wine_update.sh and e2e-common.sh define.

WS_DISABLED=0x08000000 WS_THICKFRAME=0x00040000 WS_MAXIMIZEBOX=0x00010000
WS_MINIMIZEBOX=0x00020000 WS_SYSMENU=0x00080000 WS_CAPTION=0x00C00000

# Reads the main window's state into state_frame, state_client, state_work (arrays), state_style
# (a number) and state_iconic.
read_window_state() {
    local out key values
    out=$(timeout 60 "$wine" "$window_state" Atualizador 2>"$work/window-state.log" | tr -d '\r') ||
        fail "WindowState found no window 'Atualizador'"
    while read -r key values; do
        case $key in
        frame) read -ra state_frame <<<"$values" ;;
        client) read -ra state_client <<<"$values" ;;
        work) read -ra state_work <<<"$values" ;;
        style) state_style=$((16#$values)) ;;
        iconic) state_iconic=$values ;;
        esac
    done <<<"$out"
    log "window: frame ${state_frame[*]}, client ${state_client[*]}, work area ${state_work[*]}, style $(printf %08x "$state_style"), iconic $state_iconic"
}

has_style() { (((state_style & $1) == $1)); }

# The frame's centre within 2 px of the work area's, the client area 482 x 174, a single fixed
# border with the minimize box and the system menu, and no maximize box.
expect_centred_fixed_frame() {
    read_window_state
    local dx=$((state_frame[0] + state_frame[2] - state_work[0] - state_work[2]))
    local dy=$((state_frame[1] + state_frame[3] - state_work[1] - state_work[3]))
    ((dx >= -4 && dx <= 4 && dy >= -4 && dy <= 4)) ||
        fail "the frame ${state_frame[*]} is not centred in the work area ${state_work[*]}"
    [ "${state_client[*]}" = "482 174" ] || fail "the client area is ${state_client[*]}, expected 482 174"
    has_style $WS_THICKFRAME && fail "the frame has a sizing border (WS_THICKFRAME)"
    has_style $WS_MAXIMIZEBOX && fail "the frame has a maximize box"
    has_style $((WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX)) ||
        fail "the frame lacks its caption, system menu or minimize box"
}

window_as_windows_holds_it() {
    # The package stops halfway until the gate opens: the steps run for as long as the checks take.
    local gate="$work/gate"
    kill "$server_pid" && wait "$server_pid" 2>/dev/null || true
    start_server --gate "$gate"
    serve_settings_naming /pacote/Vantra.zip
    mkdir -p "$product/dados"
    printf '1.0.0\r\n' >"$product/dados/versao.txt"

    # Qt's own options on the command line change nothing: not mirrored, same place.
    expect_qt_options_ignored 90 -reverse

    # Another program reads a file of the product, sharing everything but deletion.
    (exec "$wine" "$hold_file" "$(windows_path "$product/dados/versao.txt")") >"$work/holder.log" 2>&1 &
    xsession_wait_for 60 grep -q held "$work/holder.log" || fail "the file holder did not start"

    start_updater -reverse
    wait_window "$CONFIRMATION" 90 >/dev/null
    expect_centred_fixed_frame
    confirm_without_product
    xsession_wait_for 60 grep -q "GET /pacote/Vantra.zip" "$work/server.log" ||
        fail "the package was not asked for"
    local main
    main=$(wait_window "$MAIN_WINDOW" 10)
    read_window_state
    has_style $WS_DISABLED || fail "the window is enabled while the steps run"
    # Asked of the window manager while the package is held; the updater takes it in with the
    # next window messages it processes, during the rest of the download.
    xdotool windowminimize "$main"
    sleep 1
    touch "$gate"
    local error_box expected="$work/expected-error.txt"
    error_box=$(wait_window "$ERROR_BOX" 90)
    windows_box_text Atualizadorvantra \
        $'Não foi possível atualizar o aplicativo!\n\nNão foi possível descompactar o arquivo!\n\nSharing violation in entry dados/versao.txt.' \
        'OK   ' >"$expected"
    expect_clipboard_of_box "$error_box" "$expected"
    read_window_state
    [ "$state_iconic" = 0 ] || fail "a minimize request minimized the busy window"
    press "$error_box" Return
    xsession_wait_for 15 bash -c "! xdotool search --onlyvisible --name '$ERROR_BOX'" ||
        fail "the error box did not close on Return"
    read_window_state
    has_style $WS_DISABLED && fail "the window stayed disabled after the failure"
    expect_same "$product/Vantra.exe" "$old_product"
    expect_file "$product/dados/versao.txt" $'1.0.0\r\n'

    press "$main" alt+F4
    wait_updater_exit 30
    expect_exit_code_zero
}
