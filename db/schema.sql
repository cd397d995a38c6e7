-- Ludora's databases and tables. Handlers read rows with "select *" and address columns by
-- position, so the column order of every table below is fixed: add new columns at the end
-- only, never in between. Identifiers (openid, trade number, competition id) compare
-- exactly, byte for byte; names compare as text. Running this file again changes nothing.

CREATE DATABASE IF NOT EXISTS `competition`
  CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE DATABASE IF NOT EXISTS `sporters`
  CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;

-- Competitions open for enrollment, with up to ten groups each.
CREATE TABLE IF NOT EXISTS `competition`.`list` (
  `name`          VARCHAR(255) NULL,  -- 0
  `place`         VARCHAR(255) NULL,  -- 1
  `date`          VARCHAR(255) NULL,  -- 2
  `fee`           VARCHAR(64)  NULL,  -- 3
  `remark`        VARCHAR(1000) NULL, -- 4
  `competitionid` VARCHAR(64)  COLLATE utf8mb4_bin NULL,  -- 5
  `group1`        VARCHAR(255) NULL,  -- 6 to 15: the groups, unused ones empty or NULL
  `group2`        VARCHAR(255) NULL,
  `group3`        VARCHAR(255) NULL,
  `group4`        VARCHAR(255) NULL,
  `group5`        VARCHAR(255) NULL,
  `group6`        VARCHAR(255) NULL,
  `group7`        VARCHAR(255) NULL,
  `group8`        VARCHAR(255) NULL,
  `group9`        VARCHAR(255) NULL,
  `group10`       VARCHAR(255) NULL,
  KEY `competitionid` (`competitionid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The second list of competitions, offered by its own mini-program.
CREATE TABLE IF NOT EXISTS `competition`.`list3` (
  `name`          VARCHAR(255) NULL,  -- 0
  `place`         VARCHAR(255) NULL,  -- 1
  `date`          VARCHAR(255) NULL,  -- 2
  `fee`           VARCHAR(64)  NULL,  -- 3
  `remark`        VARCHAR(1000) NULL, -- 4
  `competitionid` VARCHAR(64)  COLLATE utf8mb4_bin NULL   -- 5
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Tracks, with the time and distance at which a runner reports.
CREATE TABLE IF NOT EXISTS `competition`.`track` (
  `name`       VARCHAR(255) NULL,   -- 0
  `remark`     VARCHAR(1000) NULL,  -- 1
  `reporttime` VARCHAR(64)  NULL,   -- 2
  `reportdis`  VARCHAR(64)  NULL,   -- 3
  `trackid`    VARCHAR(64)  NULL    -- 4
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- One row per online-marathon run a participant reports; rows are only ever added.
CREATE TABLE IF NOT EXISTS `competition`.`onlinemarathon` (
  `openid`   VARCHAR(128) COLLATE utf8mb4_bin NULL,
  `distance` VARCHAR(64)  NULL,
  `usetime`  VARCHAR(64)  NULL,
  `endtime`  VARCHAR(32)  NULL,  -- 17-digit local time of the insert
  `rowid`    BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  PRIMARY KEY (`rowid`),
  KEY `openid` (`openid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Places: how many participants a group of a competition takes. A competition and group
-- with no row take anyone; a competition with rows takes no one in a group without one.
-- `taken` counts the places held by the group's enrollments that are paid, or unpaid and
-- not yet released; `paid` those of them that are paid. Only the transactions that take,
-- confirm, release or give back places change them, each together with the enrollment
-- rows they concern; `taken` never rises above `places`, and an organiser who lowers
-- `places` below it refuses new enrollments and touches no one's. Names compare as in
-- `sporters`.`enrolllist`.
CREATE TABLE IF NOT EXISTS `competition`.`places` (
  `competitionname` VARCHAR(255) NOT NULL,
  `enrollgroup`     VARCHAR(255) NOT NULL,
  `places`          INT NOT NULL,
  `taken`           INT NOT NULL DEFAULT 0,
  `paid`            INT NOT NULL DEFAULT 0,
  PRIMARY KEY (`competitionname`, `enrollgroup`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
ALTER TABLE `competition`.`places` ADD COLUMN IF NOT EXISTS `paid` INT NOT NULL DEFAULT 0;

-- One row per position fix a participant reports; rows are only ever added.
CREATE TABLE IF NOT EXISTS `competition`.`location` (
  `openid`    VARCHAR(128) COLLATE utf8mb4_bin NULL,
  `latitude`  VARCHAR(64)  NULL,
  `longitude` VARCHAR(64)  NULL,
  `time`      VARCHAR(64)  NULL,
  `rowid`     BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  PRIMARY KEY (`rowid`),
  KEY `openid` (`openid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Enrollments. `payed` holds anything but 'payed' until the payment is confirmed
-- ('unpayed' while it waits; 'lapsed' once its place was given back unpaid, or its order
-- was never placed; 'refunded' when it was paid after its place had gone to someone
-- else, and the payment goes back, or when an organiser refunded it); `id` is the 17-digit
-- local time of the insert, so a participant's rows sort newest first by it. `rowid` is the
-- row's own number, for the organisers' console, which lists a competition's rows in pages
-- by it, picks one out by it, and reads them out in order of it.
CREATE TABLE IF NOT EXISTS `sporters`.`enrolllist` (
  `competitionname` VARCHAR(255) NULL,   -- 0
  `sportername`     VARCHAR(255) NULL,   -- 1
  `enrollgroup`     VARCHAR(255) NULL,   -- 2
  `enrolltelephone` VARCHAR(64)  NULL,   -- 3
  `telephone2`      VARCHAR(64)  NULL,   -- 4
  `idcard`          VARCHAR(64)  NULL,   -- 5
  `openid`          VARCHAR(128) COLLATE utf8mb4_bin NULL,  -- 6
  `laizi`           VARCHAR(255) NULL,   -- 7
  `biketype`        VARCHAR(255) NULL,   -- 8
  `id`              VARCHAR(32)  COLLATE utf8mb4_bin NULL,  -- 9
  `sex`             VARCHAR(32)  NULL,   -- 10
  `TShirt`          VARCHAR(32)  NULL,   -- 11
  `name2`           VARCHAR(255) NULL,   -- 12
  `wifehusban`      VARCHAR(255) NULL,   -- 13
  `remark`          VARCHAR(1000) NULL,  -- 14
  `TradeNo`         VARCHAR(64)  COLLATE utf8mb4_bin NULL,  -- 15
  `payed`           VARCHAR(16)  NULL DEFAULT 'unpayed',  -- 16
  `rowid`           BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,  -- 17
  PRIMARY KEY (`rowid`),
  KEY `openid_id` (`openid`, `id`),
  KEY `TradeNo` (`TradeNo`),
  KEY `competition_row` (`competitionname`, `rowid`),
  KEY `competition_group_row` (`competitionname`, `enrollgroup`, `rowid`),
  KEY `competition_payed_row` (`competitionname`, `payed`, `rowid`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
-- A table made before `rowid` existed gets it here, at its end, numbering its rows in the
-- order they are stored; then the keys the console's pages and filters read by.
ALTER TABLE `sporters`.`enrolllist`
  ADD COLUMN IF NOT EXISTS `rowid` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY;
ALTER TABLE `sporters`.`enrolllist`
  ADD INDEX IF NOT EXISTS `competition_row` (`competitionname`, `rowid`),
  ADD INDEX IF NOT EXISTS `competition_group_row` (`competitionname`, `enrollgroup`, `rowid`),
  ADD INDEX IF NOT EXISTS `competition_payed_row` (`competitionname`, `payed`, `rowid`);

-- One row per WeChat Pay order, written in the same transaction as the enrollment rows it
-- pays for. It keeps what was ordered (the app and the fee), and once the payment is
-- confirmed, what was paid and what confirmed it: a notification from WeChat Pay
-- ('notify'), the server's own order query ('query') or the mini-program's confirmation
-- word ('word'). `asked_at` says when the reconciliation last asked WeChat Pay about the
-- order, so that each round takes the orders asked least recently. Enrollments stored
-- before this table existed have no row until they are confirmed.
CREATE TABLE IF NOT EXISTS `sporters`.`payment` (
  `TradeNo`        VARCHAR(64) COLLATE utf8mb4_bin NOT NULL,
  `appid`          VARCHAR(64) COLLATE utf8mb4_bin NOT NULL,
  `fee_ordered`    BIGINT NULL,            -- fen; NULL when the order's fee was no whole number
  `fee_paid`       BIGINT NULL,            -- fen, as WeChat Pay reported it
  `transaction_id` VARCHAR(64) COLLATE utf8mb4_bin NULL,
  `time_end`       VARCHAR(16) NULL,       -- WeChat Pay's payment time, yyyyMMddHHmmss
  `confirmed_by`   VARCHAR(16) NULL,       -- 'notify', 'query' or 'word'; NULL while unpaid
  `ordered_at`     TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `confirmed_at`   TIMESTAMP NULL,
  `asked_at`       DATETIME(6) NULL,       -- UTC: the reconciliation's last order query; NULL never
  PRIMARY KEY (`TradeNo`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
-- A table made before `asked_at` existed gets it here, at its end.
ALTER TABLE `sporters`.`payment` ADD COLUMN IF NOT EXISTS `asked_at` DATETIME(6) NULL;
-- An order of a group with limited places: how many places its enrollment takes in
-- `competition`.`places` (0 for an unlimited group), until when (UTC) an unpaid one
-- holds them (NULL once paid or given back), and its prepay id, so that a participant
-- who tries again while the hold runs is given the same order. A payment that came after
-- its places had gone to others is refunded: `refund_state` follows the refund ('due'
-- until WeChat Pay accepts it, 'failed' while asking again, 'accepted', then 'refunded',
-- or 'change' or 'closed' when the merchant must pay it back by hand).
ALTER TABLE `sporters`.`payment` ADD COLUMN IF NOT EXISTS `places` INT NOT NULL DEFAULT 0;
ALTER TABLE `sporters`.`payment` ADD COLUMN IF NOT EXISTS `hold_until` DATETIME(6) NULL;
ALTER TABLE `sporters`.`payment` ADD COLUMN IF NOT EXISTS `prepay_id` VARCHAR(64) COLLATE utf8mb4_bin NULL;
ALTER TABLE `sporters`.`payment` ADD COLUMN IF NOT EXISTS `refund_state` VARCHAR(16) NULL;
ALTER TABLE `sporters`.`payment` ADD COLUMN IF NOT EXISTS `refund_id` VARCHAR(64) COLLATE utf8mb4_bin NULL;
-- Whether the order's enrollment claimed its ID card's entry (`idcard_entry`) when it was
-- stored: a payment that arrives after the entry went to another trade of the card, which
-- is paid by then, is refunded, so that one card never pays for two entries.
ALTER TABLE `sporters`.`payment` ADD COLUMN IF NOT EXISTS `card_entry` TINYINT NOT NULL DEFAULT 0;
-- The WeChat Pay API that placed the order ('v2' or 'v3'): every later call about it (its
-- query, close, refund) goes under the same API, whichever places new orders. Orders from
-- before the column were all placed under v2.
ALTER TABLE `sporters`.`payment` ADD COLUMN IF NOT EXISTS `api` VARCHAR(4) NOT NULL DEFAULT 'v2';
ALTER TABLE `sporters`.`payment` ADD INDEX IF NOT EXISTS `held` (`hold_until`);
-- A refund an organiser asked for in the console: why, by whom (the console account) and
-- when. An automatic refund of a late payment has none of them.
ALTER TABLE `sporters`.`payment` ADD COLUMN IF NOT EXISTS `refund_reason` VARCHAR(255) NULL;
ALTER TABLE `sporters`.`payment` ADD COLUMN IF NOT EXISTS `refund_by` VARCHAR(255) NULL;
ALTER TABLE `sporters`.`payment` ADD COLUMN IF NOT EXISTS `refund_asked_at` TIMESTAMP NULL;
ALTER TABLE `sporters`.`payment` ADD INDEX IF NOT EXISTS `refunding` (`refund_state`);

-- One entry per ID card and competition, when the servers allow no more
-- (enroll.one_per_idcard): the trade of the card's standing enrollment. It is written in
-- the transaction that stores that enrollment, after its places are taken and before its
-- payment record, so that two enrollments of one card at once, on one server or on two
-- nodes of a cluster, contend for this row and only one is stored. Whether the entry
-- still stands is read from its trade: paid, or unpaid with its hold running. A card
-- whose trade lapsed, was refunded or given back enrolls anew, and its row then names
-- the new trade. Names and cards compare as in `enrolllist`.
CREATE TABLE IF NOT EXISTS `sporters`.`idcard_entry` (
  `competitionname` VARCHAR(255) NOT NULL,
  `idcard`          VARCHAR(64)  NOT NULL,
  `TradeNo`         VARCHAR(64)  COLLATE utf8mb4_bin NOT NULL,
  PRIMARY KEY (`competitionname`, `idcard`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
-- How many payments have confirmed the entry. Every confirmation writes the row, so that
-- two confirmations of one card's trades on two nodes of a cluster conflict.
ALTER TABLE `sporters`.`idcard_entry` ADD COLUMN IF NOT EXISTS `confirmations` INT NOT NULL DEFAULT 0;
-- Paid enrollments stored while no entry was kept (before this table, or with the
-- setting off) get their entry when this file is loaded again.
INSERT INTO `sporters`.`idcard_entry` (`competitionname`, `idcard`, `TradeNo`)
  SELECT `competitionname`, `idcard`, `TradeNo` FROM `sporters`.`enrolllist`
  WHERE `payed` = 'payed' AND `competitionname` IS NOT NULL AND `idcard` IS NOT NULL
    AND `TradeNo` IS NOT NULL
  ON DUPLICATE KEY UPDATE `TradeNo` = VALUES(`TradeNo`);

-- When the reconciliation last asked WeChat Pay about a trade that has no payment record
-- (enrollments stored before `payment` existed), on the database's UTC clock. Like the
-- records' `asked_at`, it is replicated to every node of a cluster, so whichever node
-- reconciles next goes on where the last one stopped. A row older than the
-- reconciliation's window belongs to a trade outside it, and the next round removes it.
CREATE TABLE IF NOT EXISTS `sporters`.`reconcile_asked` (
  `TradeNo`  VARCHAR(64) COLLATE utf8mb4_bin NOT NULL,
  `asked_at` DATETIME(6) NOT NULL,
  PRIMARY KEY (`TradeNo`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Leases: work that one server at a time does for all of them (reconciliation) is taken
-- by a row here, replicated to every node of a cluster as named locks are not. A lease is
-- free once `expires_at` (UTC, the database's clock) has passed; `holder` names the
-- process that took it last. The servers make each lease's row when they first need it.
CREATE TABLE IF NOT EXISTS `sporters`.`lease` (
  `name`       VARCHAR(64)  COLLATE utf8mb4_bin NOT NULL,
  `holder`     VARCHAR(255) COLLATE utf8mb4_bin NOT NULL,
  `expires_at` DATETIME(6)  NOT NULL,
  PRIMARY KEY (`name`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The organisers' console. An account is an admin, who sees and does everything, or an
-- organiser, who sees and changes only the competitions named for it in
-- `console_user_competition` (by name, as `enrolllist` names them). `password_hash` is
-- libsodium's Argon2id text (crypto_pwhash_str), never the password. Names compare as
-- text, in any case. Times here are UTC.
CREATE TABLE IF NOT EXISTS `sporters`.`console_user` (
  `name`          VARCHAR(64)  NOT NULL,
  `role`          VARCHAR(16)  COLLATE ascii_bin NOT NULL,  -- 'admin' or 'organiser'
  `password_hash` VARCHAR(255) COLLATE ascii_bin NOT NULL,
  `created_at`    DATETIME(6)  NOT NULL,
  PRIMARY KEY (`name`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `sporters`.`console_user_competition` (
  `name`            VARCHAR(64)  NOT NULL,
  `competitionname` VARCHAR(255) NOT NULL,
  PRIMARY KEY (`name`, `competitionname`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- A login to the console lasts as its row here: the cookie holds a random token, the row
-- only its SHA-256, so the table lets no one in. It ends `console.session_idle_min`
-- after `seen_at` or 12 hours after `created_at`, at the logout, and when its account is
-- removed or its password changed. Every node of a cluster sees it. `flash` holds the
-- message for the next page the session shows.
CREATE TABLE IF NOT EXISTS `sporters`.`console_session` (
  `token_hash` CHAR(64)      COLLATE ascii_bin NOT NULL,
  `name`       VARCHAR(64)   NOT NULL,
  `created_at` DATETIME(6)   NOT NULL,
  `seen_at`    DATETIME(6)   NOT NULL,
  `address`    VARCHAR(64)   COLLATE ascii_bin NOT NULL,
  `flash`      VARCHAR(1000) NULL,
  PRIMARY KEY (`token_hash`),
  KEY `name` (`name`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- Failed console logins, by the name tried and the client's address (an IPv6 client by
-- its /64), so that five in fifteen minutes make either wait, on every node.
CREATE TABLE IF NOT EXISTS `sporters`.`console_login_failure` (
  `id`      BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `name`    VARCHAR(64) NOT NULL,
  `address` VARCHAR(64) COLLATE ascii_bin NOT NULL,
  `at`      DATETIME(6) NOT NULL,
  PRIMARY KEY (`id`),
  KEY `name_at` (`name`, `at`),
  KEY `address_at` (`address`, `at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- What was done through the console (and `ludora user`): who (the account, or the name a
-- failed login tried), when (UTC), from which address, what (a word such as
-- 'competition-edit'), on which competition and which row (a trade number, an account,
-- a track), and what changed. Rows are only ever added.
CREATE TABLE IF NOT EXISTS `sporters`.`audit` (
  `id`          BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `at`          DATETIME(6)   NOT NULL,
  `who`         VARCHAR(64)   NOT NULL,
  `address`     VARCHAR(64)   COLLATE ascii_bin NOT NULL,
  `action`      VARCHAR(64)   COLLATE ascii_bin NOT NULL,
  `competition` VARCHAR(255)  NULL,
  `row_key`     VARCHAR(255)  NULL,
  `detail`      VARCHAR(1000) NULL,
  PRIMARY KEY (`id`),
  KEY `at` (`at`, `id`),
  KEY `competition_at` (`competition`, `at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- What the console publishes into the file store belongs to one competition: an event's
-- results, regulation, certificates and photos (`kind` 'event', `name` the event's date
-- and number run together, as the store's folders are named) or a notice (`kind`
-- 'notice', `name` its file name without ".txt"). An organiser publishes only into what
-- is bound to its competitions, or into what the store does not hold yet, which its
-- first publish binds; an admin binds what the store held before. A competition's rename
-- carries its rows along, its removal takes them away. Names compare as in the store:
-- exactly.
CREATE TABLE IF NOT EXISTS `sporters`.`console_store_owner` (
  `kind`            VARCHAR(8)   COLLATE ascii_bin NOT NULL,
  `name`            VARCHAR(64)  COLLATE ascii_bin NOT NULL,
  `competitionname` VARCHAR(255) NOT NULL,
  `since`           DATETIME(6)  NOT NULL,
  PRIMARY KEY (`kind`, `name`),
  KEY `competitionname` (`competitionname`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- A competition's enrollments found without reading every row: the console asks whether
-- a competition has any before it renames or deletes one.
ALTER TABLE `sporters`.`enrolllist` ADD INDEX IF NOT EXISTS `competitionname` (`competitionname`);
