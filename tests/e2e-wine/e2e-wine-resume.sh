# Sourced by e2e_wine_update.sh: its resume scenario. The server cuts the package's transfer at
# 40 % (--cut); the error box says so and is closed, the button's attempt asks for the rest, and
# the update completes. It uses the scene, the window driving and the checks that
# e2e_wine_update.sh and e2e-common.sh define.

resumed_update() {
    serve_settings_naming /pacote/Vantra.zip
    local size cut expected="$work/expected-error.txt"
    cut_of_package
    start_updater
    confirm_without_product
    windows_box_text Atualizadorvantra \
        $'Não foi possível atualizar o aplicativo!\n\nNão foi possível realizar o download do aplicativo!\n\n'"Connection closed after $cut of $size bytes." \
        'OK   ' >"$expected"
    expect_error_box_then_close 90 "$expected"
    expect_same "$product/Vantra.exe" "$old_product" # given back
    expect_partial_kept "$cut"

    local main
    main=$(wait_window "$MAIN_WINDOW" 10)
    click_update_button "$main"
    confirm_without_product
    wait_updater_exit 120
    expect_exit_code_zero
    expect_updated
    expect_product_files AtualizadorVantra.exe Vantra.exe Vantra_old.exe LEIAME.txt dados/versao.txt
    expect_rest_served "$cut" "$size"
}
