-- The database account the service connects as, with no more than the statements the
-- server runs need. Load it as MariaDB's root after schema.sql (the grants name its
-- tables). Running it again changes nothing.
--
-- `ludora`@`localhost` logs in without a password, over the local socket only: MariaDB's
-- unix_socket plugin lets in the system user of the same name, the one the service runs
-- as. The rights belong to the role `ludora_server`, the account's default role, so that
-- another account (a second service user, a test account) can be given the very same
-- rights (GRANT `ludora_server` TO it, then SET DEFAULT ROLE `ludora_server` FOR it).
--
-- What the server does, and so what it may: it reads the catalogue; it adds position
-- fixes and online-marathon runs (and reads each table's columns with an empty SELECT);
-- it adds enrollments and their payment records, reads them, locks them (SELECT ... FOR
-- UPDATE) and marks them paid; it makes, takes and gives back the reconciliation lease
-- (INSERT IGNORE, UPDATE ... WHERE); it notes which trades the reconciliation asked about
-- that have no payment record, and forgets the notes that fall out of its window; it
-- counts the places of limited groups as it takes and gives them back, and keeps the
-- entry of each ID card in a competition. Its organisers' console edits the catalogue
-- (competitions, tracks, each group's places), keeps the console's accounts, sessions and
-- failed logins (removing the ones that ended), binds what it publishes into the file store
-- to competitions, and adds to the audit log. The
-- check of a cluster node at connect (@@global.wsrep_on, information_schema.GLOBAL_STATUS)
-- and session settings need no grant. It deletes only those notes, catalogue rows and
-- the console's own rows, never an enrollment, a payment or an audit entry, and never
-- changes a table's shape. A new table the server uses needs its line here.

CREATE ROLE IF NOT EXISTS `ludora_server`;

GRANT SELECT, INSERT, UPDATE, DELETE ON `competition`.`list` TO `ludora_server`;
GRANT SELECT, INSERT, UPDATE, DELETE ON `competition`.`list3` TO `ludora_server`;
GRANT SELECT, INSERT, UPDATE, DELETE ON `competition`.`track` TO `ludora_server`;
GRANT SELECT, INSERT, UPDATE, DELETE ON `competition`.`places` TO `ludora_server`;
GRANT SELECT, INSERT ON `competition`.`location` TO `ludora_server`;
GRANT SELECT, INSERT ON `competition`.`onlinemarathon` TO `ludora_server`;

GRANT SELECT, INSERT, UPDATE ON `sporters`.`enrolllist` TO `ludora_server`;
GRANT SELECT, INSERT, UPDATE ON `sporters`.`payment` TO `ludora_server`;
GRANT SELECT, INSERT, UPDATE ON `sporters`.`lease` TO `ludora_server`;
GRANT SELECT, INSERT, UPDATE, DELETE ON `sporters`.`reconcile_asked` TO `ludora_server`;
GRANT SELECT, INSERT, UPDATE ON `sporters`.`idcard_entry` TO `ludora_server`;
GRANT SELECT, INSERT, UPDATE, DELETE ON `sporters`.`console_user` TO `ludora_server`;
GRANT SELECT, INSERT, UPDATE, DELETE ON `sporters`.`console_user_competition` TO `ludora_server`;
GRANT SELECT, INSERT, UPDATE, DELETE ON `sporters`.`console_session` TO `ludora_server`;
GRANT SELECT, INSERT, DELETE ON `sporters`.`console_login_failure` TO `ludora_server`;
GRANT SELECT, INSERT ON `sporters`.`audit` TO `ludora_server`;
GRANT SELECT, INSERT, UPDATE, DELETE ON `sporters`.`console_store_owner` TO `ludora_server`;

CREATE USER IF NOT EXISTS `ludora`@`localhost` IDENTIFIED VIA unix_socket;
GRANT `ludora_server` TO `ludora`@`localhost`;
SET DEFAULT ROLE `ludora_server` FOR `ludora`@`localhost`;
