# Sourced by e2e_wine_update.sh: its resume scenario. The server cuts the package's transfer at
# 40 % (--cut); the error box says so and is closed, the button's attempt asks for the rest, and
# the update completes. It uses the scene, the window driving and the checks that
# e2e_wine_update.sh and e2e-common.sh define.

resumed_update() {
    serve_settings_naming /pacote/Vantra.zip
    local size cut
    size=$(stat -c %s "$served/pacote/Vantra.zip")
    cut=$((size * 40 / 100))
    start_updater
    confirm_without_product

    local error_box expected="$work/expected-error.txt"
    error_box=$(wait_window "$ERROR_BOX" 90)
    log "error box shown"
    windows_box_text Atualizadorvantra \
        $'Não foi possível atualizar o aplicativo!\n\nNão foi possível realizar o download do aplicativo!\n\n'"Connection closed after $cut of $size bytes." \
        'OK   ' >"$expected"
    expect_clipboard_of_box "$error_box" "$expected"
    press "$error_box" Return
    xsession_wait_for 15 bash -c "! xdotool search --onlyvisible --name '$ERROR_BOX'" ||
        fail "the error box did not close on Return"
    # The product given back; what arrived kept, with what the next attempt needs.
    expect_same "$product/Vantra.exe" "$old_product"
    [ "$(stat -c %s "$product/Vantra.zip")" = "$cut" ] ||
        fail "Vantra.zip does not hold the $cut bytes that came"
    [ -s "$product/Vantra.zip.resume" ] || fail "no Vantra.zip.resume beside the partial package"

    local main
    main=$(wait_window "$MAIN_WINDOW" 10)
    activate "$main"
    xdotool mousemove --window "$main" 437 76 click 1
    confirm_without_product
    wait_updater_exit 120
    expect_exit_code_zero
    expect_updated
    expect_product_files AtualizadorVantra.exe Vantra.exe Vantra_old.exe LEIAME.txt dados/versao.txt

    grep -q "^GET /pacote/Vantra.zip HTTP/1.1 | Range: bytes=$cut-\$" "$work/server.log" ||
        fail "the server saw no request for the rest from byte $cut"
    grep -q "^answered /pacote/Vantra.zip: 206, $((size - cut)) body bytes\$" "$work/server.log" ||
        fail "the server did not answer the rest with 206 and $((size - cut)) bytes"
    log "resumed from byte $cut of $size: $((size - cut)) bytes sent again"
}
