# Sourced by e2e_wine_update.sh: its system-store scenario. The program built without a CA file
# is refused while the test CA is not in the Windows root store, and updates once it has been
# added there; the program built with a CA file that holds another CA is refused, the store
# notwithstanding. It uses the scene, the window driving and the checks that e2e_wine_update.sh
# and e2e-common.sh define.

# One attempt that the TLS handshake refuses: the error box names it, the product stays, and the
# closed window gives exit code 0.
expect_refused_by_tls() {
    start_updater
    confirm_without_product
    local error_box got="$work/clipboard.txt"
    error_box=$(wait_window "$ERROR_BOX" 90)
    log "error box shown"
    press "$error_box" ctrl+c
    xsession_wait_for 10 bash -c "timeout 3 xclip -selection clipboard -o -t UTF8_STRING >'$got' && grep -q Atualizadorvantra '$got'" ||
        fail "Ctrl+C in the error box put nothing on the clipboard"
    local start
    start=$(printf '%s\n\n%s\n\n%s' 'Não foi possível atualizar o aplicativo!' \
        'Não foi possível realizar o download do aplicativo!' 'Error connecting with SSL.')
    local copied
    copied=$(tr -d '\r' <"$got")
    [[ "$copied" == *"$start"* ]] || { cat "$got" >&2; fail "the refusal is not a TLS error"; }
    press "$error_box" Return
    xsession_wait_for 15 bash -c "! xdotool search --onlyvisible --name '$ERROR_BOX'" ||
        fail "the error box did not close on Return"
    expect_same "$product/Vantra.exe" "$old_product"
    local main
    main=$(wait_window "$MAIN_WINDOW" 10)
    press "$main" alt+F4
    wait_updater_exit 30
    expect_exit_code_zero
}

system_store() {
    serve_settings_naming /pacote/Vantra.zip
    cp "$system_store_updater" "$product/AtualizadorVantra.exe"

    # Nothing trusts the test CA yet: the handshake is refused.
    expect_refused_by_tls

    timeout 60 "$wine" "$trust" "$(windows_path "$ca")" >"$work/trust.log" 2>&1 ||
        fail "the test CA could not be added to the root store"
    log "test CA in the root store"

    # A CA file replaces the store: the program built with one that holds another CA refuses.
    trust_in_ca_file "$other_ca"
    cp "$deploy/AtualizadorVantra.exe" "$product/AtualizadorVantra.exe"
    expect_refused_by_tls
    trust_in_ca_file "$ca"

    # The program without a CA file accepts the server its store trusts now.
    cp "$system_store_updater" "$product/AtualizadorVantra.exe"
    start_updater
    confirm_without_product
    local confirmed=$SECONDS
    wait_updater_exit 120
    expect_exit_code_zero
    [ $((SECONDS - confirmed)) -ge 2 ] || fail "the updater exited before its pause"
    expect_updated
}
