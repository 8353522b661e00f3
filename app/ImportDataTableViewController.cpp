/*
 * Lists downloadable point sets from the data site's sitemap and imports one on request. Each
 * download goes through fetch, which keeps its HTTPClient in requests_ until the answer arrives
 * and drops answers that come after the screen has gone. A confirmed import downloads the set's
 * file and parses it on one background queue. It then replaces the group in the store through
 * sqliteModel, with a spinner alert and a notice to report progress. Each row's import button
 * carries kButtonTagBase plus the row as its tag.
 */
#include "app/ImportDataTableViewController.h"

#include "app/PointSetReader.h"
#include "app/sqliteModel.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/UIWindow.h"

using nlohmann::json;

namespace {

// Never destroyed: a reading still running at exit has nothing to join.
DispatchQueue& ReadingQueue() {
  static DispatchQueue* queue = new DispatchQueue("point-set reading");
  return *queue;
}

}  // namespace

ImportDataTableViewController::~ImportDataTableViewController() {
  *alive_ = false;
  for (UIAlertView* a : {myAlert_.get(), confirm_.get()})
    if (a) a->setDelegate(nullptr);
  requests_.clear();
}

void ImportDataTableViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  rect_ = UIScreen::mainScreen().bounds();
  listData_.clear();
  tableView()->setDataSource(this);
  tableView()->setDelegate(this);
  getSiteMapData();
  initUI();
}

void ImportDataTableViewController::initUI() {
  navigationItem().setTitle("导入数据");
  auto button = std::make_shared<UIButton>(CGRectMake(0, 0, 80, 30));
  button->setTitle("刷新列表", UIControlStateNormal);
  button->setTitleFont(UIFont::systemFontOfSize(16));
  button->setTitleColor(UIColor(1, 0, 0, 1), UIControlStateNormal);
  button->addTarget(this, [this](UIControl&) { reloadTV(); }, UIControlEventTouchUpInside);
  navigationItem().setRightBarButtonItem(std::make_shared<UIBarButtonItem>(button));
}

void ImportDataTableViewController::reloadTV() { tableView()->reloadData(); }

void ImportDataTableViewController::fetch(const std::string& url, HTTPClient::Completion done) {
  const PlatformSettings settings = Settings::Get();
  HTTPClient::Options options;
  options.acceptableContentTypes = HTTPClient::JSONTypes();
  options.caFile = settings.dataSiteCaFile;
  // A client per request: the CA setting is read afresh and no connection
  // or trust store outlives it.
  auto client = std::make_unique<HTTPClient>(options);
  // Ids only grow, so each request has its own key in requests_.
  const uint64_t id = nextRequest_++;
  HTTPClient* raw = client.get();
  requests_[id] = std::move(client);
  std::weak_ptr<bool> alive = alive_;
  raw->GET(url, [this, id, alive, done = std::move(done)](const HTTPResult& result) {
    if (alive.expired()) return;
    // The client goes after this completion has returned.
    auto it = requests_.find(id);
    if (it != requests_.end()) {
      // Holding the client in a shared_ptr kept by an empty posted task is what delays its
      // destruction to a later turn of the main loop.
      std::shared_ptr<HTTPClient> finished(std::move(it->second));
      requests_.erase(it);
      RunLoop::Main().Post([finished] {});
    }
    done(result);
  });
}

void ImportDataTableViewController::getSiteMapData() {
  loadContent("数据加载中");
  // A failure leaves the list empty and puts up the failure line. On success the sets are appended
  // to listData_, which only viewDidLoad clears.
  fetch(Settings::Get().dataSiteHost + "/quelvaroData/sitemap.json", [this](const HTTPResult& result) {
    if (!result.ok()) {
      SystemLog::Writef("失败%s", result.response.text().c_str());
      loadEndContent();
      showListFailed(true);
      return;
    }
    showListFailed(false);
    for (json& set : ReadSiteMap(result.response.text())) listData_.push_back(std::move(set));
    loadEndContent();
    tableView()->reloadData();
  });
}

void ImportDataTableViewController::showListFailed(bool failed) {
  if (!failed) {
    if (listFailed_) listFailed_->removeFromSuperview();
    listFailed_.reset();
    return;
  }
  // An empty list alone would not say that the site was not there. A line on
  // the screen, not a notice that closes itself or holds every touch: it
  // says so for as long as the list stays empty and the screen stays usable.
  if (!listFailed_) {
    listFailed_ = std::make_shared<UILabel>(CGRectMake(0, 0, rect_.size.width, kRowHeight));
    listFailed_->setText("数据加载失败");
    listFailed_->setFont(UIFont::systemFontOfSize(16));
    listFailed_->setTextColor(UIColor::grayColor());
    listFailed_->setTextAlignment(NSTextAlignmentCenter);
  }
  tableView()->addSubview(listFailed_);
}

UITableViewCellRef ImportDataTableViewController::cellForRowAtIndexPath(UITableView* table, NSIndexPath indexPath) {
  UITableViewCellRef cell = table->dequeueReusableCellWithIdentifier("importCell");
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleValue1, "importCell");
  cell->setBackgroundColor(UIColor(240 / 255.0, 239 / 255.0, 244 / 255.0, 1));
  cell->textLabel()->setTextColor(UIColor(78 / 255.0, 129 / 255.0, 136 / 255.0, 1));
  const size_t row = size_t(indexPath.row);
  // An out-of-range row shows an empty name.
  cell->textLabel()->setText(row < listData_.size() ? JSONText(JSONMember(listData_[row], "name")) : "");
  // A reused cell keeps its button; only its tag follows the row.
  UIButton* button = nullptr;
  for (const auto& v : cell->contentView()->subviews())
    if (auto* b = dynamic_cast<UIButton*>(v.get())) button = b;
  if (!button) {
    auto made = std::make_shared<UIButton>(CGRectMake(rect_.size.width - 100, 15, 80, 30));
    made->setTitle(" 导入 ", UIControlStateNormal);
    made->setTitleColor(UIColor(60 / 255.0, 60 / 255.0, 60 / 255.0, 1), UIControlStateNormal);
    made->setBackgroundColor(UIColor(1, 1, 1, 1));
    made->layer().setMasksToBounds(true);
    made->layer().setCornerRadius(6);
    made->layer().setBorderWidth(1);
    made->layer().setBorderColor(UIColor(200 / 255.0, 200 / 255.0, 200 / 255.0, 1));
    made->setTitleFont(UIFont::systemFontOfSize(16));
    made->addTarget(this, [this](UIControl& c) { loadWebData(static_cast<UIButton*>(&c)); }, UIControlEventTouchUpInside);
    cell->contentView()->addSubview(made);
    button = made.get();
  }
  // For example, row 3 gets kButtonTagBase + 3, and loadWebData subtracts the base to get back 3.
  button->setTag(kButtonTagBase + indexPath.row);
  return cell;
}

void ImportDataTableViewController::didSelectRowAtIndexPath(UITableView*, NSIndexPath indexPath) {
  // A row tap imports at once, without the confirm alert that the button shows.
  nowNum_ = indexPath.row;
  insertData();
}

void ImportDataTableViewController::loadWebData(UIButton* button) {
  nowNum_ = button->tag() - kButtonTagBase;
  confirmAlert();
}

void ImportDataTableViewController::confirmAlert() {
  confirm_ = std::make_shared<UIAlertView>("确定导入?", "导入数据会覆盖原来的老数据", this, "取消",
                                           std::vector<std::string>{"确认"});
  confirm_->setTag(kConfirmTag);
  confirm_->show();
}

void ImportDataTableViewController::didDismissWithButtonIndex(UIAlertView* alert, int buttonIndex) {
  // Index 1 is "确认", the one other button after cancel.
  if (alert->tag() == kConfirmTag && buttonIndex == 1) insertData();
}

void ImportDataTableViewController::insertData() {
  // An out-of-range index returns before the spinner shows.
  if (nowNum_ < 0 || size_t(nowNum_) >= listData_.size()) return;
  // The set is fixed now: a second import may change nowNum before this
  // answer comes.
  const json set = listData_[size_t(nowNum_)];
  loadContent("导入数据中");
  const json& url = JSONMember(set, "url");
  const std::optional<std::string> type = PointSetType(JSONMember(set, "type"));
  // Both are checked before any download: the url must be an http(s) string, and the type must
  // read as a group code.
  if (!url.is_string() || !HTTPClient::isHTTPURL(url.get<std::string>()) || !type) {
    SystemLog::Write(type ? "导入失败: the set's url is not http(s)" : "导入失败: the set's type is not a group code");
    loadEndContent();
    showAlert("导入失败");
    return;
  }
  fetch(url.get<std::string>(), [this, set](const HTTPResult& result) { importSet(set, result); });
}

void ImportDataTableViewController::importSet(const json& set, const HTTPResult& result) {
  if (!result.ok()) {
    SystemLog::Writef("失败%s", result.response.text().c_str());
    loadEndContent();
    showAlert("导入失败");
    return;
  }
  ++importsUnderWay_;
  // PointSetType already succeeded on this same set in insertData, so the optional holds a value.
  const std::string type = *PointSetType(JSONMember(set, "type"));
  const std::string name = JSONText(JSONMember(set, "name"));
  // Once its set has come an import goes through; a screen that has gone
  // only shows no notice.
  std::weak_ptr<bool> alive = alive_;
  auto finish = [this, alive](bool ok) {
    if (alive.expired()) return;
    // importsUnderWay_ counts imports between a received download and their end.
    --importsUnderWay_;
    showAlert(ok ? "导入完成" : "导入失败");
    loadEndContent();
  };
  // A large set is read off the main loop, one set after another so that
  // they reach the store in the order their answers came.
  ReadingQueue().async([text = result.response.text(), type, name, finish] {
    auto points = std::make_shared<std::vector<ImportedPoint>>();
    auto why = std::make_shared<std::string>();
    const bool ok = ReadPointFile(text, points.get(), why.get());
    // Writing to the store happens back on the main loop, after parsing.
    DispatchAsyncMain([ok, points, why, type, name, finish] {
      if (!ok) {
        SystemLog::Writef("导入失败: %s", why->c_str());
        finish(false);
        return;
      }
      // finish is handed on to receive the import's outcome.
      sqliteModel::replaceGroupInTurns(type, name, std::move(*points), finish);
    });
  });
}

void ImportDataTableViewController::loadContent(const std::string& text) {
  // myAlert_ holds the most recent spinner, and loadEndContent dismisses that one.
  myAlert_ = std::make_shared<UIAlertView>("", text, this, "");
  auto indicator = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleWhite);
  indicator->setFrame(CGRectMake(120, 48, 37, 37));
  myAlert_->addSubview(indicator);
  indicator->startAnimating();
  myAlert_->show();
}

void ImportDataTableViewController::loadEndContent() {
  if (myAlert_) myAlert_->dismissWithClickedButtonIndex(0, true);
}

void ImportDataTableViewController::showAlert(const std::string& message) {
  UIAlertView::showNotice("提示:", message, 1.2);
}
