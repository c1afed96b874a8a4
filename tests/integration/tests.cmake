# The credential store against a real Secret Service: gnome-keyring on a private session bus
# (tests/integration/with-keyring). The same cases skip themselves in the plain test run.
add_test(NAME integration.keyring
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/with-keyring $<TARGET_FILE:zvn_tests>
        --gtest_filter=*CredentialStoreContract*Libsecret*:CredentialStoreLibsecret.*)
set_tests_properties(integration.keyring PROPERTIES TIMEOUT 120)
