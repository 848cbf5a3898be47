/* Stand-in for the switch's client library: the glue library needs it loaded, nothing more. */
int ies_client_present = 1;
