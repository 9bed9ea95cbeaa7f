# The product's identity, written here once. Both builds (this tree and the Windows cross-build)
# include it; the executable, --version, the desktop entry, the AppStream file, the Debian package and
# the Windows version record all take their values from it.
set(ZELVANO_VERSION 0.1.0)
set(ZELVANO_DEFAULT_APP_ID com.zelvano.clientarea)
set(ZELVANO_PRODUCT_NAME "Zelvano Clientarea")
# The holder and year of the copyright the Windows version records name.
set(ZELVANO_COPYRIGHT "© 2026 Zelvano")
# The day this version was released (AppStream release entry, Debian changelog).
set(ZELVANO_RELEASE_DATE 2026-12-19)
