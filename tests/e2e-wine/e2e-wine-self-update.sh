# Sourced by e2e_wine_update.sh: its self-update scenario. It uses the scene, the window driving
# and the checks that e2e_wine_update.sh and e2e-common.sh define.

# The running updater's image is replaced by a new one: the deployed program with bytes
# appended, which Windows' loader ignores.
self_update() {
    local new_updater="$work/AtualizadorVantra-novo.exe"
    cp "$deploy/AtualizadorVantra.exe" "$new_updater"
    printf 'AtualizadorVantra 2.0' >>"$new_updater"
    make_package "$new_updater"
    serve_settings_naming /pacote/Vantra.zip
    start_updater
    confirm_without_product
    wait_updater_exit 120
    expect_exit_code_zero
    expect_updated
    expect_same "$product/AtualizadorVantra.exe" "$new_updater"

    # The next start, by the new program, finds the update's leftovers and leaves none.
    start_updater
    local box
    box=$(wait_window "$CONFIRMATION" 90)
    log "the new updater asks to confirm"
    expect_product_files AtualizadorVantra.exe Vantra.exe Vantra_old.exe LEIAME.txt dados/versao.txt
    press "$box" Escape
    local main
    main=$(wait_window "$MAIN_WINDOW" 10)
    press "$main" alt+F4
    wait_updater_exit 30
    expect_exit_code_zero
    expect_product_files AtualizadorVantra.exe Vantra.exe Vantra_old.exe LEIAME.txt dados/versao.txt
}
