# The credential store against a real Secret Service: gnome-keyring on a private session bus
# (tests/integration/with-keyring). The same cases skip themselves in the plain test run.
add_test(NAME integration.keyring
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/with-keyring $<TARGET_FILE:zvn_tests>
        --gtest_filter=*CredentialStoreContract*Libsecret*:CredentialStoreLibsecret.*)
set_tests_properties(integration.keyring PROPERTIES TIMEOUT 120)

# Desktops as they come: a default keyring with another name, none at all with no prompt to make
# one, and no Secret Service on the bus.
foreach(kind other no-default none)
    add_test(NAME integration.keyring.${kind}
        COMMAND ${CMAKE_CURRENT_LIST_DIR}/with-keyring --keyring=${kind} $<TARGET_FILE:zvn_tests>
            --gtest_filter=*CredentialStoreContract*Libsecret*:CredentialStoreLibsecret.*)
    set_tests_properties(integration.keyring.${kind} PROPERTIES TIMEOUT 120
        # The slow unwinder follows the stack through GLib, which has no frame pointers, up to the
        # frame that the suppression names.
        ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/libsecret.supp;ASAN_OPTIONS=fast_unwind_on_malloc=0")
endforeach()
