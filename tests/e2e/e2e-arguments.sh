# Sourced by e2e_update.sh: its arguments scenario. Qt's own options on the command line
# (-reverse, -platform offscreen, -style fusion) change nothing: the updater started with them
# shows its question on the X display, not mirrored, with the same copy, and its window in the
# same place as one started without arguments. It uses the scene, the window driving and the
# checks that e2e_update.sh and e2e-common.sh define.

arguments_ignored() {
    serve_settings_naming /pacote/Vantra.zip
    expect_qt_options_ignored 20 -reverse -platform offscreen -style fusion
    expect_request_count /Vantra/DADOSCONEXAO.txt 0
}
