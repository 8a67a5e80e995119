# Sourced by e2e_wine_update.sh: its failure scenario. A package that is not on the server: the
# error box and its text (Ctrl+C), the product executable given back, the window idle; the
# button's new attempt at a port where nothing listens names Winsock's error. It uses the scene,
# the window driving and the checks that e2e_wine_update.sh and e2e-common.sh define.

failed_update() {
    serve_settings_naming /pacote/Ausente.zip
    start_old_product
    start_updater
    confirm_with_product_running
    expect_old_product_terminated

    local error_box
    error_box=$(wait_window "$ERROR_BOX" 90)
    log "error box shown"
    local expected="$work/expected-error.txt"
    windows_box_text Atualizadorvantra \
        $'Não foi possível atualizar o aplicativo!\n\nNão foi possível realizar o download do aplicativo!\n\nHTTP/1.1 404 Not Found.' \
        'OK   ' >"$expected"
    expect_clipboard_of_box "$error_box" "$expected"
    press "$error_box" Return
    xsession_wait_for 15 bash -c "! xdotool search --onlyvisible --name '$ERROR_BOX'" ||
        fail "the error box did not close on Return"

    expect_same "$product/Vantra.exe" "$old_product"
    expect_absent "$product/Vantra_old.exe"
    expect_requests /Vantra/DADOSCONEXAO.txt /pacote/Ausente.zip

    # Idle: the window stays, with no box and no further request.
    local main requests
    main=$(wait_window "$MAIN_WINDOW" 10)
    requests=$(wc -l <"$work/server.log")
    sleep 2
    kill -0 "$updater_pid" 2>/dev/null || fail "the updater ended after the error"
    window_shown "$CONFIRMATION" && fail "a new confirmation appeared by itself"
    window_shown "$ERROR_BOX" && fail "the error box came back"
    [ "$(wc -l <"$work/server.log")" = "$requests" ] || fail "the idle updater sent requests"

    # The button starts a new attempt; a package on a port where nothing listens gives
    # Winsock's own error number.
    printf 'executavelvantra=https://localhost:1/pacote/Vantra.zip#' >"$served/Vantra/DADOSCONEXAO.txt"
    click_update_button "$main"
    confirm_without_product
    error_box=$(wait_window "$ERROR_BOX" 90)
    windows_box_text Atualizadorvantra \
        $'Não foi possível atualizar o aplicativo!\n\nNão foi possível realizar o download do aplicativo!\n\nSocket Error # 10061\nConnection refused.' \
        'OK   ' >"$expected"
    expect_clipboard_of_box "$error_box" "$expected"
    press "$error_box" Return
    xsession_wait_for 15 bash -c "! xdotool search --onlyvisible --name '$ERROR_BOX'" ||
        fail "the second error box did not close on Return"
    expect_same "$product/Vantra.exe" "$old_product"

    press "$main" alt+F4
    wait_updater_exit 30
    expect_exit_code_zero
}
