-- Demo catalogue for a local run: a few competitions in both lists and a few tracks.
-- Loading it again replaces its own rows and leaves every other row alone.

USE `competition`;

DELETE FROM `list` WHERE `competitionid` IN ('1001', '1002', '1003', '1004');
INSERT INTO `list` VALUES
  ('2024黄河骑行邀请赛', '兰州', '2024-09-15', '100', '公路赛', '1001',
   '男子公路组', '女子公路组', '山地车组', '', '', '', '', '', '', ''),
  ('青海湖环湖骑行节', '西宁', '2024-07-20', '200', '三日赛', '1002',
   '个人组', '家庭组', '夫妻组', NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  ('城市夜跑嘉年华', '杭州', '2024-10-01', '80', NULL, '1003',
   '5公里', '10公里', '半程马拉松', '', '', '', '', '', '', ''),
  ('山地越野挑战赛', '成都', '2024-11-09', '150', '需自备头盔', '1004',
   '精英组', '大众组', '青少年组', '女子组', '', '', '', '', '', '');

DELETE FROM `list3` WHERE `competitionid` IN ('3001', '3002', '3003');
INSERT INTO `list3` VALUES
  ('线上马拉松·春季赛', '线上', '2024-04-01', '50', '任选路线', '3001'),
  ('亲子骑行日', '苏州', '2024-05-12', '120', NULL, '3002'),
  ('环太湖百公里', '无锡', '2024-06-08', '180', '限时八小时', '3003');

DELETE FROM `track` WHERE `trackid` IN ('t01', 't02', 't03');
INSERT INTO `track` VALUES
  ('黄河风情线', '沿河绿道', '30', '5', 't01'),
  ('西湖环线', '平路为主', '20', '3', 't02'),
  ('龙泉山越野', '爬升较多', '45', '8', 't03');
