# The installers end to end under Xvfb, driven like a user: the demo
# installer and its uninstaller; cancelling the copy; the faults (the
# unpacker killed, a full disk, a damaged installer, a noexec /tmp); and
# the attacks on a prepared destination.
quarrion_add_gui_test(gui.install-demo WM
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_demo.sh)
quarrion_add_gui_test(gui.install-cancel WM
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_cancel.sh)
quarrion_add_gui_test(gui.install-faults WM
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_faults.sh)
# Installations into a folder someone has prepared: a planted install.log
# and links where the installation writes.
quarrion_add_gui_test(gui.install-attacks WM
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_attacks.sh)
# Installers the builder makes for a product: every kind of name and mode,
# the license page, the launch box and the uninstaller; upgrades over an
# earlier release and back; an ordinary user's installation.
quarrion_add_gui_test(gui.install-product WM
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_product.sh)
quarrion_add_gui_test(gui.install-upgrade WM
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_upgrade.sh)
quarrion_add_gui_test(gui.install-user WM
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_user.sh)
# The wizard and --unattended write the same installation.
quarrion_add_gui_test(gui.install-unattended WM
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_unattended.sh)
# Every kind of entry of a tree (modes, links, empty directories, names,
# a file of 200 MB) installed as it is and removed again; an installer of
# a copy of /usr/share/tcltk, as root and as an ordinary user.
quarrion_add_gui_test(gui.install-tree WM
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_tree.sh)
quarrion_add_gui_test(gui.install-tcltk WM
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_tcltk.sh)
