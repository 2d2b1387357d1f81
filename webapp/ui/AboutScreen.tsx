import { useMemo } from "react";
import { countCategories } from "../db";
import { useCategories } from "./hooks/useCategories";

const APP_TITLE = "Snipfold";
// The page's own version text, independent of the host's configuration.
const APP_VERSION = "1.0.0";
export const APP_INFO = { title: APP_TITLE, version: APP_VERSION } as const;

interface AboutScreenProps {
  onBack: () => void;
  currentPort: number;
}

export default function AboutScreen({ onBack, currentPort }: AboutScreenProps) {
  const { value: categoryCount } = useCategories(countCategories, 0);

  const diagnostics = useMemo(
    () =>
      [
        `アプリ名: ${APP_INFO.title}`,
        `バージョン: ${APP_INFO.version}`,
        `現在のポート: ${currentPort}`,
        `カスタムカテゴリ: ${categoryCount}`,
        `UA: ${navigator.userAgent}`,
        `Language: ${navigator.language}`,
      ].join("\n"),
    [categoryCount, currentPort],
  );

  async function copyDiagnostics() {
    try {
      await navigator.clipboard.writeText(diagnostics);
      window.alert("診断情報をコピーしました。");
    } catch {
      window.alert("コピーに失敗しました。");
    }
  }

  return (
    <div className="panel-view">
      <div className="panel-card">
        <div className="panel-head">
          <h2 className="panel-heading">{APP_INFO.title}について</h2>
          <button type="button" className="button button-secondary button-back" onClick={() => onBack()}>
            ← メニューへ戻る
          </button>
        </div>
        <div className="info-box">
          <div className="about-app-name">Snipfold</div>
          <div>Quick capture for web clips.</div>
          <div>Version: {APP_INFO.version}</div>
          <div>Current Port: {currentPort}</div>
        </div>
        <div className="info-box">
          <div className="about-diagnostics-heading">診断情報</div>
          <pre className="about-diagnostics">{diagnostics}</pre>
        </div>
        <div className="about-copy-row">
          <button type="button" className="button button-primary" onClick={() => void copyDiagnostics()}>
            診断情報をコピー
          </button>
        </div>
      </div>
    </div>
  );
}
