// The update block of the account dialog: the running version, one button
// that checks or installs, the download's progress and the release notes.
// Installing is refused while any document has unsaved changes.
import { Button } from '../styles/Button';
import type { AppUpdateController } from './useAppUpdate';
import styles from './AppUpdateSection.module.css';

export interface AppUpdateSectionProps {
  controller: AppUpdateController;
  hasUnsavedDocuments: boolean;
  disabled?: boolean;
}

const NOT_CONFIGURED = '当前构建未配置签名更新通道';

export function updateStatusText(controller: AppUpdateController, hasUnsavedDocuments: boolean): string {
  const { phase, pending, progressPercent: percent } = controller;
  if (phase === 'loading') return '正在读取版本信息';
  if (phase === 'checking') return '正在检查新版本';
  if (phase === 'error') return controller.error;
  if (!controller.configured) return NOT_CONFIGURED;
  if (pending && hasUnsavedDocuments) return '发现新版本，请先保存所有文档修改';
  if (pending && phase === 'downloading' && percent === null) return '正在安全下载更新';
  if (pending && phase === 'downloading') return `已下载 ${percent}%`;
  if (pending && phase === 'installing') return '正在安装，完成后应用将自动重启';
  if (pending) return `发现新版本 v${pending.version}`;
  if (phase === 'current') return '当前已是最新版本';
  return '手动检查并安装签名更新';
}

export function updateButtonLabel(controller: AppUpdateController): string {
  const { phase, pending, progressPercent: percent } = controller;
  if (pending && phase === 'downloading' && percent === null) return '正在下载';
  if (pending && phase === 'downloading') return `下载 ${percent}%`;
  if (pending && phase === 'installing') return '正在安装';
  if (pending) return `安装 v${pending.version}`;
  if (phase === 'loading') return '读取中';
  if (phase === 'checking') return '检查中';
  if (phase === 'error') return '重新检查';
  return '检查更新';
}

export function AppUpdateSection({ controller, hasUnsavedDocuments, disabled = false }: AppUpdateSectionProps) {
  const { phase, pending, progressPercent: percent } = controller;
  const working = phase === 'downloading' || phase === 'installing';
  const waiting = phase === 'loading' || phase === 'checking';
  const canInstall = pending !== null && !hasUnsavedDocuments && !working;
  const canCheck = pending === null && (controller.configured || controller.overview === null) && !waiting && !working;
  const buttonDisabled = disabled || (pending !== null ? !canInstall : !canCheck);
  const isError = phase === 'error';
  const notes = pending?.notes?.trim() ?? '';

  return (
    <section className={styles.section} aria-labelledby="vrel-app-update-title" data-phase={phase}>
      <div className={styles.headingRow}>
        <div className={styles.text}>
          <div className={styles.titleLine}>
            <h3 id="vrel-app-update-title" className={styles.title}>
              应用更新
            </h3>
            {controller.currentVersion && <span className={styles.version}>v{controller.currentVersion}</span>}
          </div>
          <p
            id="vrel-app-update-status"
            className={styles.status}
            role={isError ? 'alert' : 'status'}
            aria-live="polite"
            data-error={isError ? 'true' : undefined}
          >
            {updateStatusText(controller, hasUnsavedDocuments)}
          </p>
        </div>
        <Button
          size="compact"
          variant={pending ? 'primary' : 'secondary'}
          aria-describedby="vrel-app-update-status"
          title={controller.configured ? undefined : NOT_CONFIGURED}
          disabled={buttonDisabled}
          onClick={() => void (pending ? controller.install() : controller.check())}
        >
          {updateButtonLabel(controller)}
        </Button>
      </div>
      {working && (
        <div
          className={styles.progress}
          role="progressbar"
          aria-label="更新下载进度"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent ?? undefined}
          data-indeterminate={percent === null ? 'true' : undefined}
        >
          <span className={styles.progressBar} style={percent === null ? undefined : { transform: `scaleX(${percent / 100})` }} />
        </div>
      )}
      {notes !== '' && <p className={styles.notes}>{notes}</p>}
    </section>
  );
}
